// VelumoServer's lifetime as a local server: started by the bus it ends when idle, but never
// with messages in hand or handsets polling.
#include "engine/ServerHost.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/SMSEngineContract.h"
#include "engine/client/SMSEngineProxy.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/ipc/Connection.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/BusNameWatch.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using tools::testbus::ChildProcess;
using tools::testbus::RunProgram;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

constexpr int kTimeoutMs = 30000;

// The engine's client once slot 1 is connected to its modem; null when that takes over 30 s.
std::unique_ptr<SMSEngineProxy> ClientOnceSlotOneConnects() {
  std::unique_ptr<SMSEngineProxy> client;
  const bool connected = WaitUntil(
      [&] {
        if (!client && !SMSEngineProxy::Open(client).Ok()) return false;
        EnumHandsetStatus status = hsDisconnected;
        return client->GetHandsetStatus(1, status).Ok() && status == hsConnected;
      },
      std::chrono::seconds(30));
  if (!connected) client.reset();
  return client;
}

// A text delivered before any client connected was read into the incoming mailbox, deleted
// from the modem, and lost when the server the bus had started ended with its first client.
TEST(ServerHost, ServerStartedByTheBusKeepsReceivedTextsPastItsFirstClient) {
  TestServer home;  // the configuration below a temporary VELUMO_HOME
  tools::modemsim::PtyModem sim;
  for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
  TestServer::SetSlotValue(1, "Enabled", "1");
  TestServer::SetSlotValue(1, "Incoming", "1");
  TestServer::SetSlotValue(1, "CommPort", sim.DevicePath());
  sim.With([](tools::modemsim::Modem& m) { m.DeliverText("ME", "+447700900123", "early"); });
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  // A bus of the test's own below this VELUMO_HOME: it reads the activation file that
  // -RegServer writes and starts the server with this environment.
  tools::testbus::PrivateBus bus;
  bus.Start();
  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
  {
    std::unique_ptr<SMSEngineProxy> first;
    ASSERT_TRUE(SMSEngineProxy::Open(first).Ok());
    EnumEngineStatus status = esStopped;
    ASSERT_TRUE(first->GetStatus(status).Ok());  // the bus starts the server
    ASSERT_TRUE(WaitUntil(
        [&] {
          bool empty = false;
          sim.With([&](tools::modemsim::Modem& m) { empty = m.Messages("ME").empty(); });
          return empty;
        },
        std::chrono::seconds(30)));
  }
  // The first client has gone; the text is only in the server's hands.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::shared_ptr<platform::ipc::Connection> connection;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
  bool running = false;
  ASSERT_TRUE(connection->NameHasOwner(engine::kServerBusName, running).Ok());
  EXPECT_TRUE(running);
  std::unique_ptr<SMSEngineProxy> second;
  ASSERT_TRUE(SMSEngineProxy::Open(second).Ok());
  SMSEngineProxy::ReceivedMessage message;
  ASSERT_TRUE(second->GetMessage(0, message).Ok());
  EXPECT_EQ(message.phoneNumber, "447700900123");
  EXPECT_EQ(message.message, "early");
  second.reset();
  bus.Stop();
  unsetenv("VELUMO_GSM_TIMING_SCALE");
}

// velumo-testserver as the bus starts a program: its address in DBUS_STARTER_ADDRESS.
std::unique_ptr<ChildProcess> StartAsTheBusDoes(std::vector<std::string> options) {
  options.insert(options.begin(), VELUMO_TESTSERVER_PATH);
  setenv("DBUS_STARTER_ADDRESS", getenv("DBUS_SYSTEM_BUS_ADDRESS"), 1);
  auto server = std::make_unique<ChildProcess>(options);
  unsetenv("DBUS_STARTER_ADDRESS");
  return server;
}

// Until the watched name has had an owner, or the server has made no progress for a while.
std::string WaitForOwner(ChildProcess& server, tools::testbus::BusNameWatch& name) {
  return server.WaitWhileWorking([&] { return name.SawOwnerWithin(20); });
}

// A job that no handset can take holds a bus-started server until it is purged; then the
// server ends by itself. A server can end as idle before the first call reaches it (its two
// checks pass first on a busy machine): that call is refused, or finds the name free, and
// another server is started for the job.
TEST(ServerHost, ServerStartedByTheBusEndsOnceIdle) {
  TestServer home;
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  std::unique_ptr<ChildProcess> server;
  for (int attempt = 1;; ++attempt) {
    tools::testbus::BusNameWatch name(engine::kServerBusName);
    server = StartAsTheBusDoes({"--idle-check-ms", "1000"});
    ASSERT_EQ(WaitForOwner(*server, name), "");
    std::unique_ptr<SMSEngineProxy> client;
    ASSERT_TRUE(SMSEngineProxy::Open(client).Ok());
    int32_t id = 0;
    const platform::ipc::Status sent =
        client->SendMessage("447700900123", "waits", mtTextMessage, 0, id);
    if (sent.Ok()) break;
    ASSERT_TRUE(sent.hr == CO_E_SERVER_STOPPING || sent.hr == CO_E_SERVER_EXEC_FAILURE)
        << sent.description;
    ASSERT_LT(attempt, 5) << "each server ended before the call reached it: " << sent.description;
    int code = -1;
    ASSERT_EQ(server->WaitForExitWhileWorking(code), "");
  }
  int code = -1;
  EXPECT_FALSE(server->EndedWithin(3000, code));  // the idle checks found work
  {
    std::unique_ptr<SMSEngineProxy> client;
    ASSERT_TRUE(SMSEngineProxy::Open(client).Ok());
    int32_t count = 0;
    ASSERT_TRUE(client->NumberOfQueuedOutgoingMsgs(count).Ok());
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(client->PurgeOutgoungMsgQueue().Ok());
  }
  ASSERT_EQ(server->WaitForExitWhileWorking(code), "");
  EXPECT_EQ(code, 0);
}

// SIGTERM during a burst in direct mode: the server sent the 25 it had reached and ended, the
// other jobs it had accepted silently lost. Now it takes no more, sends what it holds, and
// names in the event log each job it could not send (here one for a handset that is off).
TEST(ServerHost, StopBySignalSendsTheJobsInHandAndNamesTheUnsent) {
  TestServer home;
  tools::modemsim::ModemConfig config;
  config.messageDelayMs = 100;  // the network's time per message
  tools::modemsim::PtyModem sim(config);
  for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
  TestServer::SetSlotValue(1, "Enabled", "1");
  TestServer::SetSlotValue(1, "Outgoing", "1");
  TestServer::SetSlotValue(1, "CommPort", sim.DevicePath());
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  platform::eventlog::testing::EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  // The drain lets the jobs in hand go on however long a loaded machine takes to send them.
  ChildProcess server({VELUMO_TESTSERVER_PATH, "--stop-drain-ms", "600000"});
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  // A call before the server owns its name would make the bus start one.
  ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, kTimeoutMs));
  std::unique_ptr<SMSEngineProxy> client = ClientOnceSlotOneConnects();
  ASSERT_TRUE(client);
  constexpr int kJobs = 40;
  for (int n = 0; n < kJobs; ++n) {
    int32_t id = 0;
    ASSERT_TRUE(client->SendMessage("447700900123", "burst " + std::to_string(n), mtTextMessage,
                                    1, id)
                    .Ok());
  }
  int32_t offId = 0;  // for slot 2, which is off
  ASSERT_TRUE(client->SendMessage("447700900999", "never", mtTextMessage, 2, offId).Ok());
  ASSERT_TRUE(WaitUntil([&] { return sim.Submissions().size() >= 5; }, std::chrono::seconds(30)));
  client.reset();
  server.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(server.WaitForExit(90000, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sim.Submissions().size(), static_cast<size_t>(kJobs));
  bool named = false;
  for (const auto& record : events.Drain()) {
    if (record.text.find("Message " + std::to_string(offId) + " to 447700900999 was not sent") !=
        std::string::npos) {
      named = true;
    }
    EXPECT_EQ(record.text.find("447700900123 was not sent"), std::string::npos) << record.text;
  }
  EXPECT_TRUE(named);
}

// During the drain of a stop the server still owns its name: a post gets the engine's refusal,
// a status call answers esStopping, and the bus, which could start the server for the name,
// starts no second one. (The name went at the start of the drain: the post got "Could not
// connect", the status call ServiceUnknown, and with activation a second server started.)
TEST(ServerHost, ServerDrainingAfterSignalStillAnswersOnItsName) {
  TestServer home;
  tools::modemsim::ModemConfig config;
  config.messageDelayMs = 300;
  tools::modemsim::PtyModem sim(config);
  for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
  TestServer::SetSlotValue(1, "Enabled", "1");
  TestServer::SetSlotValue(1, "Outgoing", "1");
  TestServer::SetSlotValue(1, "CommPort", sim.DevicePath());
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  // A bus of the test's own that reads the activation file -RegServer writes.
  tools::testbus::PrivateBus bus;
  bus.Start();
  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
  ChildProcess server({VELUMO_SERVER_PATH});
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  // A call before the server owns its name would make the bus start one.
  ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, kTimeoutMs));
  std::unique_ptr<SMSEngineProxy> client = ClientOnceSlotOneConnects();
  ASSERT_TRUE(client);
  constexpr size_t kJobs = 12;
  for (size_t n = 0; n < kJobs; ++n) {
    int32_t id = 0;
    ASSERT_TRUE(client->SendMessage("447700900123", "drained " + std::to_string(n),
                                    mtTextMessage, 1, id)
                    .Ok());
  }
  ASSERT_TRUE(WaitUntil([&] { return sim.Submissions().size() >= 2; }, std::chrono::seconds(30)));
  server.Signal(SIGTERM);
  // The drain has begun once the status answers so.
  EnumEngineStatus status = esRunning;
  ASSERT_TRUE(WaitUntil([&] { return client->GetStatus(status).Ok() && status == esStopping; },
                        std::chrono::seconds(60)))
      << "status " << status;
  client.reset();

  ASSERT_LT(sim.Submissions().size(), kJobs) << "the drain ended before the calls";
  ASSERT_TRUE(SMSEngineProxy::Open(client).Ok());
  int32_t id = 0;
  const platform::ipc::Status refused =
      client->SendMessage("447700900123", "too late", mtTextMessage, 1, id);
  EXPECT_EQ(refused.hr, E_FAIL);
  EXPECT_NE(refused.description.find("Engine is stopping: the message was not accepted"),
            std::string::npos)
      << refused.description;
  status = esRunning;
  ASSERT_TRUE(client->GetStatus(status).Ok());
  EXPECT_EQ(status, esStopping);
  client.reset();

  int code = -1;
  ASSERT_TRUE(server.WaitForExit(90000, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sim.Submissions().size(), kJobs);  // the jobs in hand, not the refused one
  std::shared_ptr<platform::ipc::Connection> connection;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
  bool owned = true;
  ASSERT_TRUE(connection->NameHasOwner(engine::kServerBusName, owned).Ok());
  EXPECT_FALSE(owned) << "a second server was started during the drain";
  connection.reset();
  bus.Stop();
}

// A bus-started server ends as its last client lets go. It served the calls that reached it
// between its decision and the release of its name: a SendMessage among them got an Id, and
// the stop that followed drained the job and named it unsent. (Before that such calls got no
// answer at all.) Every call that reaches it once it has decided to end is refused now, and
// answered only when its name is free, so that the caller's next call reaches a new server.
// The server keeps its name until two calls have reached it (--hold-release): they land
// between its decision and the release.
TEST(ServerHost, ServerEndingWhenIdleRefusesEveryCallThatReachedIt) {
  TestServer home;
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  const std::string ending = home.Home() + "/server-ending";
  tools::testbus::BusNameWatch name(engine::kServerBusName);
  std::unique_ptr<ChildProcess> server = StartAsTheBusDoes(
      {"--idle-check-ms", "50", "--hold-release", ending, "--hold-release-calls", "2"});
  ASSERT_EQ(WaitForOwner(*server, name), "");
  ASSERT_EQ(server->WaitWhileWorking([&] { return std::filesystem::exists(ending); }), "")
      << "the server did not decide to end";

  // Each call on a connection of its own, as the console's pages and a sender make them.
  struct Answer {
    platform::ipc::Status status;
    int32_t value = 0;
  };
  auto call = [](auto method) {
    return std::async(std::launch::async, [method] {
      Answer answer;
      std::unique_ptr<SMSEngineProxy> client;
      answer.status = SMSEngineProxy::Open(client);
      if (answer.status.Ok()) answer.status = method(*client, answer.value);
      return answer;
    });
  };
  auto send = call([](SMSEngineProxy& client, int32_t& id) {
    return client.SendMessage("447700900123", "as it ends", mtTextMessage, 0, id);
  });
  auto state = call([](SMSEngineProxy& client, int32_t& value) {
    EnumEngineStatus status = esStopped;
    platform::ipc::Status result = client.GetStatus(status);
    value = status;
    return result;
  });
  for (auto* answer : {&send, &state}) {
    const Answer got = answer->get();
    EXPECT_EQ(got.status.hr, CO_E_SERVER_STOPPING) << got.value;
    EXPECT_EQ(got.status.description, "VelumoServer is ending and did not take the call");
  }
  std::shared_ptr<platform::ipc::Connection> connection;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
  bool owned = true;
  ASSERT_TRUE(connection->NameHasOwner(engine::kServerBusName, owned).Ok());
  EXPECT_FALSE(owned) << "refused before the name was free";
  int code = -1;
  ASSERT_EQ(server->WaitForExitWhileWorking(code), "");
  EXPECT_EQ(code, 0);
}

// Started from a shell, the server ended with its first client.
TEST(ServerHost, ServerStartedByHandRunsUntilSignalled) {
  TestServer home;
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  ChildProcess server({VELUMO_TESTSERVER_PATH, "--idle-check-ms", "50"});
  ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, kTimeoutMs));
  {
    std::unique_ptr<SMSEngineProxy> client;
    ASSERT_TRUE(SMSEngineProxy::Open(client).Ok());
    EnumEngineStatus status = esStopped;
    ASSERT_TRUE(client->GetStatus(status).Ok());
  }
  int code = -1;
  EXPECT_FALSE(server.EndedWithin(1000, code));
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForExit(kTimeoutMs, code));
  EXPECT_EQ(code, 0);
}

}  // namespace
