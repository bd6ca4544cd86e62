// The client core on a private bus: the configuration read through the broker by a caller
// outside the velumo group and by root, the fall-back to the store when the broker is down,
// and engine mode against VelumoServer on the simulated modem, with a stand-in for systemd.
#include "client/CVelumoClientCore.h"
#include "client/CVelumoServerConnection.h"
#include "client/ClientQueues.h"

#include <future>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker/client/VelumoCoreProxy.h"
#include "engine/client/SMSEngineProxy.h"
#include "engine/client/testing/EngineStandIn.h"
#include "platform/com/ComError.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/paths/Paths.h"
#include "platform/service/ActivationFile.h"
#include "platform/service/UnitFile.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using tools::testbus::ChildProcess;
using tools::testbus::RunProgram;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

constexpr const char* kUnit = "velumo-server.service";
constexpr const char* kProxyWarning =
    "VelumoClient: Could not access VelumoServer for registry proxying - Will fall back to direct "
    "registry access, the host process may need to be launched with 'Run As Administrator'";
constexpr const char* kRetryWarning =
    "CConfigVelumoProxyClientSupport::ReadConfigurationWithFailOverToDirectAccess - Retry "
    "ReadConfig with ProxyMode disabled";
const ClientTimings kTimings{50, 300};

// The COM error a call raised ("" when none).
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::com::ComError& e) {
    return e.Description();
  }
  return "";
}

// The probe's output and exit code, run as nobody when asked.
std::pair<int, std::string> Probe(const std::string& command, bool asNobody) {
  std::string output;
  tools::testbus::SpawnOptions options;
  options.asNobody = asNobody;
  const int code = RunProgram({VELUMO_CLIENT_PROBE, command}, &output, options);
  return {code, output};
}

class ClientOnBus : public testing::Test {
 protected:
  void SetUp() override {
    TestServer::SetRootValue("Password", "queue secret");
    TestServer::SetRootValue("DSN", "VelumoQueue");
  }
  void TearDown() override {
    for (auto* p : {&m_broker, &m_server}) {
      if (!*p) continue;
      (*p)->Signal(SIGTERM);
      int code = -1;
      (*p)->WaitForExit(30000, code);
    }
  }
  void StartBroker() {
    ASSERT_EQ(RunProgram({VELUMO_CORE_SERVICES, "-RegServer"}), 0);
    m_broker = std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_CORE_SERVICES});
    ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.CoreServices", 20000));
    // Started by hand, it runs until SIGTERM; a first call shows that it answers.
    ASSERT_EQ(m_brokerHolder.Create(), S_OK);
    int32_t exists = 0;
    ASSERT_EQ(m_brokerHolder.GetConfigurationParameter("", "DSN", &exists, nullptr), S_OK);
  }
  // Slot 1 on the simulated modem, the others off.
  static void ConfigureModemSlot(tools::modemsim::PtyModem& sim) {
    for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "CommPort", sim.DevicePath());
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  }
  // Registers VelumoServer and starts it from the shell, with slot 1 on the simulated modem.
  void RunServer(tools::modemsim::PtyModem& sim) {
    ConfigureModemSlot(sim);
    ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_SERVER_PATH});
    ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", 20000));
  }
  // Only the store's owner (root, and the broker running as root) may read it.
  void HideStore() { ASSERT_EQ(chmod((m_home.Home() + "/lib").c_str(), 0700), 0); }

  TestServer m_home;  // the store below a temporary VELUMO_HOME
  platform::eventlog::testing::EventLogCapture m_log;
  std::unique_ptr<ChildProcess> m_broker;
  broker::VelumoCoreProxy m_brokerHolder;
  std::unique_ptr<ChildProcess> m_server;
};

TEST_F(ClientOnBus, ACallerOutsideTheGroupReadsThroughTheBrokerButGetsNoSecret) {
  StartBroker();
  HideStore();
  auto [code, output] = Probe("config", true);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "outgoing=0 incoming=0\n");

  TestServer::SetRootValue("OutgoingQueueEnabled", "1");
  std::tie(code, output) = Probe("config", true);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output,
            "error 80070005 Could not read the Velumo configuration: Could not decrypt Password "
            "string value: only the service user and the members of the groups velumo and "
            "velumoadm may read the machine key; root and the members of velumoadm change the "
            "configuration\n");

  // Root reads the same values through the broker and may decrypt the password.
  CVelumoClientCore core(kTimings);
  EXPECT_TRUE(core.IsOutgoingQueueEnabled());
  EXPECT_FALSE(m_log.Next(200)) << "no fail-over";
}

TEST_F(ClientOnBus, WithoutTheBrokerTheStoreIsReadDirectly) {
  TestServer::SetRootValue("IncomingQueueEnabled", "1");
  CVelumoClientCore core(kTimings);
  EXPECT_TRUE(core.IsIncomingQueueEnabled());
  EXPECT_EQ(m_log.Next()->text, kProxyWarning);
  EXPECT_EQ(m_log.Next()->text, kRetryWarning);

  // A caller who may read neither through the broker nor the store gets a clear error, not
  // engine mode.
  HideStore();
  auto [code, output] = Probe("config", true);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output.rfind("error ", 0), 0u) << output;
  EXPECT_NE(output.find("Could not read the Velumo configuration: "), std::string::npos) << output;
}

// Without systemd on the bus every send failed "Could not connect to service control manager",
// although VelumoServer ran and served its bus name.
TEST_F(ClientOnBus, WithoutSystemdTheServersBusNameStandsInForItsService) {
  {
    CVelumoClientCore core(kTimings);
    EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
              "Could not connect to Velumo Server on local machine");
  }
  tools::modemsim::PtyModem sim;
  RunServer(sim);
  CVelumoClientCore core(kTimings);
  ASSERT_TRUE(WaitUntil([&] { return core.IsReadyToSend(); }, std::chrono::seconds(30)));
  const int32_t id = core.SendTextMessage("447700900123", "hello", 30000, "", "");
  EXPECT_EQ(core.GetSendStatus(id), jsSent);
  std::string output;
  EXPECT_EQ(RunProgram({VELUMO_SEND_PATH, "--wait", "30000", "447700900124", "from the shell"},
                       &output, {.captureOutput = true, .withStandardError = true}),
            0)
      << output;
  ASSERT_EQ(sim.Submissions().size(), 2u);

  m_server->Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(m_server->WaitForExit(30000, code));
  m_server.reset();
  EXPECT_FALSE(core.IsReadyToSend());
  EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
            "Cannot send non-queued message (Velumo Engine not running)");
}

// A post while the server drains its workers for a stop (it still sends the jobs it holds) is
// refused with the engine's own text, by the library and by velumo-send. (Both said "Velumo
// Engine not running" while the server was still sending.)
TEST_F(ClientOnBus, APostDuringTheServersDrainIsToldTheEngineIsStopping) {
  tools::modemsim::PtyModem sim({.messageDelayMs = 300});
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  RunServer(sim);
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  CVelumoClientCore core(kTimings);
  ASSERT_TRUE(WaitUntil([&] { return core.IsReadyToSend(); }, std::chrono::seconds(30)));
  constexpr size_t kJobs = 20;
  for (size_t n = 0; n < kJobs; ++n) core.SendTextMessage("447700900123", "held", 0, "", "");
  ASSERT_TRUE(WaitUntil([&] { return !sim.Submissions().empty(); }, std::chrono::seconds(30)));
  m_server->Signal(SIGTERM);
  std::unique_ptr<engine::SMSEngineProxy> engine;
  ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
  ASSERT_TRUE(WaitUntil([&] {
    EnumEngineStatus status = esRunning;
    return engine->GetStatus(status).Ok() && status == esStopping;
  }));
  EXPECT_EQ(Raised([&] { core.SendTextMessage("447700900123", "too late", 0, "", ""); }),
            "Engine is stopping: the message was not accepted");
  std::string output;
  RunProgram({VELUMO_SEND_PATH, "447700900124", "too late"}, &output,
             {.captureOutput = true, .withStandardError = true});
  EXPECT_NE(output.find("Engine is stopping: the message was not accepted"), std::string::npos)
      << output;
  EnumEngineStatus status = esRunning;
  EXPECT_TRUE(engine->GetStatus(status).Ok() && status == esStopping) << "the drain ended early";
  engine.reset();
  int code = -1;
  ASSERT_TRUE(m_server->WaitForExit(90000, code));
  m_server.reset();
  EXPECT_EQ(sim.Submissions().size(), kJobs);  // the jobs held, none of the refused
}

// A status asked while the server drains its workers for a stop comes from the stopping
// engine, which still holds and sends the message: velumo-send --wait tells the outcome, and
// so does the library. (Both said "Cannot get status non-queued message (Velumo Engine not
// running)", velumo-send as "Sending failed" with exit code 3, and every such message was
// sent.) The drain is held open by a second send that holds until the test releases it.
TEST_F(ClientOnBus, AStatusAskedDuringTheServersDrainIsTheMessagesOutcome) {
  using tools::testtransport::ReadSent;
  using tools::testtransport::WriteControlFile;
  for (int32_t slot : {1, 2}) {
    TestServer::EnableTestSlot(slot);
    WriteControlFile(slot, "script", "hold\n");
  }
  m_home.AddServerOption("--stop-drain-ms", "600000");
  m_home.Start();
  ChildProcess send({VELUMO_SEND_PATH, "--handset", "1", "--wait", "120000", "447700900123",
                     "sent during the drain"},
                    {.captureOutput = true, .withStandardError = true});
  ASSERT_TRUE(WaitUntil([] { return !ReadSent(1).empty(); }, std::chrono::seconds(60)));
  CVelumoClientCore core(kTimings);
  core.SetActiveHandset(2);
  const int32_t held = core.SendTextMessage("447700900124", "holds the drain open", 0, "", "");
  ASSERT_TRUE(WaitUntil([] { return !ReadSent(2).empty(); }, std::chrono::seconds(60)));

  ASSERT_EQ(kill(m_home.Pid(), SIGTERM), 0);
  std::unique_ptr<engine::SMSEngineProxy> engine;
  ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
  ASSERT_TRUE(WaitUntil(
      [&] {
        EnumEngineStatus status = esRunning;
        return engine->GetStatus(status).Ok() && status == esStopping;
      },
      std::chrono::seconds(60)));
  EnumJobStatus status = jsSent;
  EXPECT_EQ(Raised([&] { status = core.GetSendStatus(held); }), "");
  EXPECT_EQ(status, jsPending);  // held by the drain's send
  WriteControlFile(1, "release", "");
  int code = -1;
  ASSERT_EQ(send.WaitForExitWhileWorking(code), "");
  const std::string output = send.ReadOutput();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find(": jsSent\n"), std::string::npos) << output;
  EnumEngineStatus state = esRunning;
  EXPECT_TRUE(engine->GetStatus(state).Ok() && state == esStopping) << "the drain ended early";
  engine.reset();
  WriteControlFile(2, "release", "");
  EXPECT_TRUE(m_home.Stop());
}

// After the engine's Stop (no Start) the server still runs and its stopped engine knows what
// became of the jobs it took. velumo-send never asked it: it waited out its whole wait, said
// "status unknown" for a message that was sent and held the bus-started server, which has no
// work once its engine stopped, for that time. velumo-send is held stopped from its post until
// the engine has stopped, so that it asks only then.
TEST_F(ClientOnBus, AStoppedEngineTellsTheOutcomeAndIsNotHeld) {
  using tools::testtransport::ReadSent;
  using tools::testtransport::WriteControlFile;
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  tools::testbus::PrivateBus bus;  // its own, watching the activation files below VELUMO_HOME
  bus.Start();
  TestServer::EnableTestSlot(1);
  WriteControlFile(1, "script", "hold\n");
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  // Started as the bus starts it: it ends once idle.
  setenv("DBUS_STARTER_ADDRESS", bus.Address().c_str(), 1);
  ChildProcess server(
      {VELUMO_TESTSERVER_PATH, "--poll-ms", "20", "--disabled-ms", "50", "--idle-check-ms", "50"});
  unsetenv("DBUS_STARTER_ADDRESS");
  ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", 20000));

  ChildProcess send({VELUMO_SEND_PATH, "--wait", "60000", "447700900123", "stopped after"},
                    {.captureOutput = true, .withStandardError = true});
  ASSERT_TRUE(WaitUntil([] { return !ReadSent(1).empty(); }, std::chrono::seconds(60)));
  send.Signal(SIGSTOP);
  {
    std::unique_ptr<engine::SMSEngineProxy> engine;
    ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
    ASSERT_TRUE(engine->Stop().Ok());
    WriteControlFile(1, "release", "");
    ASSERT_TRUE(WaitUntil(
        [&] {
          EnumEngineStatus status = esRunning;
          return engine->GetStatus(status).Ok() && status == esStopped;
        },
        std::chrono::seconds(60)));
  }
  send.Signal(SIGCONT);
  int code = -1;
  ASSERT_EQ(send.WaitForExitWhileWorking(code), "");
  const std::string output = send.ReadOutput();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find(": jsSent\n"), std::string::npos) << output;
  // Nobody holds the server now and it has no work: it ends.
  ASSERT_EQ(server.WaitForExitWhileWorking(code), "");
  EXPECT_EQ(code, 0);
  bus.Stop();
}

// A message whose server ended before its outcome was known (a send that hangs, the drain cut
// short): no engine can tell that outcome any more. velumo-send asks again while no server
// runs and says "status unknown" once its wait is over, or at once when a later server answers
// that it never gave out the id; the library's wait ends with the id even without a limit. (A
// failed status query was "Sending failed" with exit code 3, and the library's wait threw.)
// The velumo-send processes are held stopped while the server ends, so that each asks only
// then.
TEST_F(ClientOnBus, AnOutcomeThatEndedWithItsServerIsStatusUnknown) {
  tools::testtransport::WriteControlFile(1, "script", "hang\nhang\nhang\n");
  TestServer::EnableTestSlot(1);
  m_home.AddServerOption("--stop-drain-ms", "200");
  m_home.Start();
  std::unique_ptr<engine::SMSEngineProxy> engine;
  ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
  auto posted = [&](int32_t count) {
    return WaitUntil(
        [&] {
          int32_t queued = 0;
          return engine->NumberOfQueuedOutgoingMsgs(queued).Ok() && queued == count;
        },
        std::chrono::seconds(60));
  };
  // Each is stopped once its message is posted, well within its wait.
  const tools::testbus::SpawnOptions capture{.captureOutput = true, .withStandardError = true};
  ChildProcess bounded({VELUMO_SEND_PATH, "--wait", "5000", "447700900123", "first"}, capture);
  ASSERT_TRUE(posted(1));
  bounded.Signal(SIGSTOP);
  ChildProcess unbounded({VELUMO_SEND_PATH, "--wait", "600000", "447700900124", "second"}, capture);
  ASSERT_TRUE(posted(2));
  unbounded.Signal(SIGSTOP);
  auto waited = std::async(std::launch::async, [] {
    CVelumoClientCore core(kTimings);
    int32_t id = 0;
    const std::string failure =
        Raised([&] { id = core.SendTextMessage("447700900125", "third", -1, "", ""); });
    return std::make_pair(failure, id);
  });
  ASSERT_TRUE(posted(3));
  engine.reset();
  ASSERT_TRUE(m_home.Stop());

  ASSERT_EQ(waited.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  const auto [failure, id] = waited.get();
  EXPECT_EQ(failure, "");
  EXPECT_GT(id, 0);

  auto outcome = [](ChildProcess& send) {
    int code = -1;
    EXPECT_EQ(send.WaitForExitWhileWorking(code), "");
    return std::make_pair(code, send.ReadOutput());
  };
  // Continued with its bound still running or past: velumo-send asks again until its bound, and
  // its verdict rests on a question asked after it; the wait below ends on its exit.
  bounded.Signal(SIGCONT);
  const auto [boundedCode, boundedOutput] = outcome(bounded);
  EXPECT_EQ(boundedCode, 5) << boundedOutput;  // outcome unknown: not to be sent again
  EXPECT_NE(boundedOutput.find(": status unknown\n"), std::string::npos) << boundedOutput;
  EXPECT_NE(boundedOutput.find("its status could not be asked within 5000 ms"), std::string::npos)
      << boundedOutput;

  m_home.Start();  // a new server, which never gave out the earlier server's ids
  unbounded.Signal(SIGCONT);
  const auto [code, output] = outcome(unbounded);
  EXPECT_EQ(code, 5) << output;
  EXPECT_NE(output.find(": status unknown\n"), std::string::npos) << output;
  EXPECT_NE(output.find("the server that took it has ended"), std::string::npos) << output;
  for (const std::string& text : {boundedOutput, output})
    EXPECT_EQ(text.find("Sending failed"), std::string::npos) << text;
}

// velumo-send loaded 53 libraries (the mail, HTTP, MIME and database stacks through the client
// library) to make a few bus calls. The count of what it loads is a contract.
TEST_F(ClientOnBus, VelumoSendStatusLoadsOnlyTheBusStack) {
  tools::modemsim::PtyModem sim;
  RunServer(sim);
  std::string output;
  // sh starts it with LD_DEBUG in its own environment only: the loader lists each object it
  // initialises, those loaded later included.
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", "LD_DEBUG=libs exec \"$0\" --status", VELUMO_SEND_PATH},
                       &output, {.captureOutput = true, .withStandardError = true}),
            0)
      << output;
  EXPECT_NE(output.find("engine: "), std::string::npos) << output;
  std::set<std::string> loaded;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kInit = "calling init: ";
    if (const size_t at = line.find(kInit); at != std::string::npos) {
      loaded.insert(line.substr(at + kInit.size()));
    }
  }
  std::string list;
  for (const auto& file : loaded) list += file + "\n";
  EXPECT_NE(list.find("/libvelumo-client.so.1"), std::string::npos) << list;
  EXPECT_LE(loaded.size(), 20u) << list;
  for (const char* stack : {"libvelumo_foundation", "libvelumo_db", "libvelumo_client_queue",
                            "libodbc", "libcurl", "libgmime", "libssl", "libgnutls"}) {
    EXPECT_EQ(list.find(stack), std::string::npos) << stack << " loaded:\n" << list;
  }
}

// A queue needs the queue tables' module; one that cannot be loaded fails the client at once
// with the path and the reason, while a client in direct mode never looks for it.
TEST_F(ClientOnBus, AQueueModuleThatCannotBeLoadedIsAClearError) {
  const std::string folder = m_home.Home();
  const std::string self = ClientQueueModulePath();
  ASSERT_FALSE(self.empty());
  // A library of ours without the entry point.
  const std::string base = self.substr(0, self.rfind("/velumo/")) + "/libvelumo_base.so";
  const struct {
    std::string module;
    std::string reason;
  } cases[] = {
      {folder + "/missing.so", "cannot open shared object file"},
      {base, "it has no entry point velumo_client_queues_create"},
  };
  for (const char* queue : {"OutgoingQueueEnabled", "IncomingQueueEnabled"}) {
    TestServer::SetRootValue("OutgoingQueueEnabled", "0");
    TestServer::SetRootValue("IncomingQueueEnabled", "0");
    for (const auto& c : cases) {
      EXPECT_EQ(Raised([&] { CVelumoClientCore core(kTimings, c.module); }), "");
    }
    TestServer::SetRootValue(queue, "1");
    for (const auto& c : cases) {
      const std::string raised = Raised([&] { CVelumoClientCore core(kTimings, c.module); });
      EXPECT_EQ(raised.rfind("Could not load the Velumo queue module " + c.module + ": ", 0), 0u)
          << raised;
      EXPECT_NE(raised.find(c.reason), std::string::npos) << raised;
    }
    // The module beside the library loads.
    EXPECT_EQ(Raised([&] { CVelumoClientCore core(kTimings); }), "") << queue;
  }
}

// Without systemd the console's start asks the bus, which runs the registered server.
TEST_F(ClientOnBus, WithoutSystemdStartServerHasTheBusStartTheServer) {
  // A bus of this test's own, started below this VELUMO_HOME: it watches the folder of the
  // activation files that -RegServer writes there (as the system bus watches its own).
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
  tools::testbus::PrivateBus bus;
  bus.Start();
  CVelumoServerConnection connection;
  EXPECT_EQ(Raised([&] { connection.StartServer(); }),
            "Could not connect to Velumo Server on local machine");
  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
  CVelumoServerConnection registered;
  EXPECT_FALSE(registered.IsServiceRunning());
  EXPECT_EQ(registered.GetStatus(), esStopped);
  EXPECT_EQ(Raised([&] { registered.StartServer(); }), "");
  EXPECT_TRUE(registered.IsServiceRunning());
  EXPECT_TRUE(WaitUntil([&] { return registered.GetStatus() == esRunning; }));
  bus.Stop();  // the bus ends the server it started
}

// On a bus with the server's activation file and no service manager, the first send answered
// "Cannot send non-queued message (Velumo Engine not running)": the client called the name only
// once it had an owner, so the bus never started the server.
TEST_F(ClientOnBus, WithoutSystemdTheFirstSendStartsTheServer) {
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  tools::modemsim::PtyModem sim;
  ConfigureModemSlot(sim);
  tools::testbus::PrivateBus bus;  // its own, watching the activation files below VELUMO_HOME
  bus.Start();
  const std::vector<std::string> send{VELUMO_SEND_PATH, "--wait", "30000", "447700900123",
                                      "first call"};
  const tools::testbus::SpawnOptions capture{.captureOutput = true, .withStandardError = true};
  std::string output;

  // A program that the bus cannot start is named, not taken for a stopped server.
  ASSERT_TRUE(
      platform::service::InstallActivationFile({"com.korrinth.Velumo.Server", "/bin/false", "", ""},
                                               platform::paths::BusServiceDir())
          .Ok());
  EXPECT_EQ(RunProgram(send, &output, capture), 3);
  EXPECT_NE(
      output.find("Cannot start Velumo service (Could not start com.korrinth.Velumo.Server: "),
      std::string::npos)
      << output;

  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
  EXPECT_EQ(RunProgram(send, &output, capture), 0) << output;
  EXPECT_NE(output.find(" queued\n"), std::string::npos) << output;
  EXPECT_NE(output.find(": jsSent\n"), std::string::npos) << output;
  EXPECT_EQ(sim.Submissions().size(), 1u);
  bus.Stop();  // the bus ends the server it started
}

// The gateway stopped while the bus started a server that never came up (its start 40 s, the
// bus giving up at 25 s): every mail after the stop asked the bus again, and the stop took 71 s.
// Once the program stops, no start is asked and a send fails at once.
TEST_F(ClientOnBus, OnceServerStartsEndedASendAsksNoStart) {
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  const std::filesystem::path home =
      std::filesystem::path(platform::paths::BusServiceDir()).parent_path();
  const std::string program = (home / "slow-server").string();
  const std::string started = (home / "slow-server.started").string();
  std::ofstream(program) << "#!/bin/sh\necho started >> '" << started << "'\nexec sleep 40\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::service::InstallActivationFile(
                  {"com.korrinth.Velumo.Server", program, "", ""}, platform::paths::BusServiceDir())
                  .Ok());
  tools::testbus::PrivateBus bus;
  bus.Start();
  CVelumoServerConnection::EndServerStarts();
  CVelumoClientCore core(kTimings);
  EXPECT_NE(Raised([&] { core.SendTextMessage("447700900123", "after the stop", 0, "", ""); }), "");
  CVelumoServerConnection::AllowServerStarts();
  EXPECT_FALSE(std::filesystem::exists(started)) << "the bus was asked to start the server";
  bus.Stop();
}

// A send whose first call reached a bus-started server that had decided to end (idle) was
// refused, or taken as an Id for a job the server then dropped. The server refuses it once its
// name is free now, and the library, as for a server that does not run, has the bus start a new
// one and sends there: one message, one Id. The first server keeps its name until a call has
// reached it (--hold-release), so that the send's call lands between its decision and the
// release.
TEST_F(ClientOnBus, WithoutSystemdASendThatMeetsAnEndingServerGoesToANewOne) {
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  tools::testbus::PrivateBus bus;  // its own, watching the activation files below VELUMO_HOME
  bus.Start();
  ASSERT_EQ(RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}), 0);
  const std::string ending = m_home.Home() + "/server-ending";
  setenv("DBUS_STARTER_ADDRESS", bus.Address().c_str(), 1);
  ChildProcess first({VELUMO_TESTSERVER_PATH, "--idle-check-ms", "50", "--hold-release", ending});
  unsetenv("DBUS_STARTER_ADDRESS");
  ASSERT_EQ(first.WaitWhileWorking([&] { return std::filesystem::exists(ending); }), "")
      << "the first server did not decide to end";

  CVelumoClientCore core(kTimings);
  int32_t id = 0;
  EXPECT_EQ(Raised([&] { id = core.SendTextMessage("447700900123", "as it ends", 0, "", ""); }),
            "");
  int code = -1;
  ASSERT_EQ(first.WaitForExitWhileWorking(code), "");
  EXPECT_EQ(code, 0);
  // The job is the new server's, which the bus started.
  std::unique_ptr<engine::SMSEngineProxy> engine;
  ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
  int32_t queued = 0;
  ASSERT_TRUE(engine->NumberOfQueuedOutgoingMsgs(queued).Ok());
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(core.GetSendStatus(id), jsPending);  // no slot is on
  engine.reset();
  bus.Stop();  // the bus ends the server it started
}

// The engine's refusal of a post that reached a server as it ended; a stand-in that answers
// the first post so and takes the second.
// The texts posted to it, in order.
struct Posts {
  std::mutex mutex;
  std::vector<std::string> texts;
};

class EndingOnceEngine : public platform::ipc::ServedObject {
 public:
  explicit EndingOnceEngine(std::shared_ptr<Posts> posts) : m_posts(std::move(posts)) {}
  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                                    const platform::ipc::Args& in) override {
    using platform::ipc::MethodReply;
    if (method == "GetStatus") return MethodReply::Success({int32_t{esRunning}});
    if (method != "SendMessage") return MethodReply::Failure(E_NOTIMPL, method);
    std::lock_guard<std::mutex> lock(m_posts->mutex);
    m_posts->texts.push_back(std::get<std::string>(in.at(1)));
    if (m_posts->texts.size() == 1)
      return MethodReply::Failure(CO_E_SERVER_STOPPING,
                                  "VelumoServer is ending and did not take the call");
    return MethodReply::Success({int32_t{7}});
  }

 private:
  std::shared_ptr<Posts> m_posts;
};

// A post refused by a server that was ending (a stop that came between the send's state query
// and its post) reached the caller as a failure; the library calls again, once, with the same
// text, where a new server takes it.
TEST_F(ClientOnBus, APostRefusedAsTheServerEndsIsPostedAgain) {
  auto posts = std::make_shared<Posts>();
  engine::testing::EngineStandIn standIn(
      [posts] { return std::make_shared<EndingOnceEngine>(posts); });
  CVelumoClientCore core(kTimings);
  int32_t id = 0;
  EXPECT_EQ(Raised([&] { id = core.SendTextMessage("447700900123", "again", 0, "", ""); }), "");
  EXPECT_EQ(id, 7);
  std::lock_guard<std::mutex> lock(posts->mutex);
  EXPECT_EQ(posts->texts, (std::vector<std::string>{"again", "again"}));
}

class EngineMode : public ClientOnBus {
 protected:
  void SetUp() override {
    ClientOnBus::SetUp();
    m_systemd = std::make_unique<tools::testbus::FakeServiceManager>(m_unitDir);
  }
  void InstallUnit() {
    std::filesystem::create_directories(m_unitDir);
    std::ofstream(m_unitDir + "/" + kUnit) << "[Service]\nExecStart=/bin/true\n";
  }
  void StartServer(tools::modemsim::PtyModem& sim) {
    // -RegServer removes a service registration, so the unit comes after it.
    RunServer(sim);
    InstallUnit();
    m_systemd->SetActiveState(kUnit, "active");
  }
  void StopServer() {
    m_systemd->SetActiveState(kUnit, "inactive");
    m_server->Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(m_server->WaitForExit(30000, code));
    m_server.reset();
  }

  std::string m_unitDir = platform::service::DefaultUnitDir();
  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
};

TEST_F(EngineMode, ErrorsFollowTheStateOfTheService) {
  {
    CVelumoClientCore core(kTimings);
    EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
              "Could not connect to Velumo Server on local machine");
  }
  InstallUnit();
  m_systemd->SetActiveState(kUnit, "inactive");
  CVelumoClientCore core(kTimings);
  EXPECT_FALSE(core.IsReadyToSend());
  EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
            "Cannot send non-queued message (Velumo Engine not running)");
  EXPECT_EQ(Raised([&] { core.GetSendStatus(1); }),
            "Cannot get status non-queued message (Velumo Engine not running)");
  ReceivedMessageRecord record;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core.WaitForMessage(0, record));  // polls for the engine-mode floor
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  NotificationRecord notification;
  // Engine mode has none, yet each call waited nothing and a polling caller spun.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core.WaitForNotification(0, notification));
  EXPECT_FALSE(core.WaitForNotification(250, notification));
  EXPECT_FALSE(core.WaitForNotification(250, notification));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // Incoming queue on, outgoing off: sending still needs the engine.
  TestServer::SetRootValue("IncomingQueueEnabled", "1");
  CVelumoClientCore mixed(kTimings);
  EXPECT_FALSE(mixed.IsReadyToSend());
  EXPECT_EQ(Raised([&] { mixed.SendTextMessage("1", "x", 0, "", ""); }),
            "Cannot send non-queued message (Velumo Engine not running)");
}

// A server that owns its bus name and never answers: with a call time-out set, each call fails
// after it rather than the bus's own (about 25 s), so a window asking from a worker can end.
TEST_F(EngineMode, ACallTimeoutBoundsCallsToASilentServer) {
  InstallUnit();
  m_systemd->SetActiveState(kUnit, "active");
  ChildProcess silent({VELUMO_SILENT_PEER, "com.korrinth.Velumo.Server"});
  ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", 20000));
  CVelumoClientCore core(kTimings);
  core.SetCallTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(core.GetSendStatus(1), platform::com::ComError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The first send after the bus asked systemd for the server: the unit is still activating when
// the client asks; the send waits for the engine instead of failing at once.
TEST_F(EngineMode, TheFirstSendWaitsForAServerBeingStarted) {
  tools::modemsim::PtyModem sim;
  RunServer(sim);  // registered and configured; started again below while the unit activates
  StopServer();
  InstallUnit();
  m_systemd->SetActiveState(kUnit, "activating");
  CVelumoClientCore core(kTimings);
  auto send = std::async(std::launch::async, [&] {
    std::string failure;
    int32_t id = 0;
    failure = Raised([&] { id = core.SendTextMessage("447700900123", "first", 30000, "", ""); });
    return std::make_pair(failure, id);
  });
  // The send is still waiting while the server starts.
  EXPECT_EQ(send.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  m_server = std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_SERVER_PATH});
  ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", 20000));
  m_systemd->SetActiveState(kUnit, "active");
  const auto [failure, id] = send.get();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(core.GetSendStatus(id), jsSent);
  EXPECT_EQ(sim.Submissions().size(), 1u);

  // A unit that stays activating: the wait ends with the call time-out.
  StopServer();
  m_systemd->SetActiveState(kUnit, "activating");
  // Far beyond a loaded machine's answer to the calls about the unit, far below the bus's own.
  core.SetCallTimeout(5000);
  EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
            "Cannot send non-queued message (Velumo Engine not running)");
}

// The unit turns active between the client's two reads of its state: the first found it
// activating (so no engine), the second active. The client asks again and the send is taken.
TEST_F(EngineMode, AUnitThatTurnsActiveBetweenTwoReadsIsAskedAgain) {
  tools::modemsim::PtyModem sim;
  RunServer(sim);
  InstallUnit();
  m_systemd->SetActiveState(kUnit, "activating");
  m_systemd->SetActiveStateAfterReads(kUnit, 1, "active");
  CVelumoClientCore core(kTimings);
  int32_t id = 0;
  EXPECT_EQ(
      Raised([&] { id = core.SendTextMessage("447700900125", "just started", 30000, "", ""); }),
      "");
  EXPECT_EQ(core.GetSendStatus(id), jsSent);
}

TEST_F(EngineMode, SendsThroughTheRunningServerAndReconnectsAfterARestart) {
  tools::modemsim::PtyModem sim;
  StartServer(sim);
  CVelumoClientCore core(kTimings);
  ASSERT_TRUE(WaitUntil([&] { return core.IsReadyToSend(); }, std::chrono::seconds(30)));
  const int32_t id = core.SendTextMessage("447700900123", "hello", 30000, "ignored", "ignored");
  EXPECT_EQ(core.GetSendStatus(id), jsSent);
  EXPECT_EQ(sim.Submissions().size(), 1u);
  // The engine's mailbox holds no received message: an empty text counts as none.
  ReceivedMessageRecord record;
  EXPECT_FALSE(core.WaitForMessage(0, record));

  StopServer();
  EXPECT_FALSE(core.IsReadyToSend());  // the failed state query dropped the engine
  EXPECT_EQ(Raised([&] { core.SendTextMessage("1", "x", 0, "", ""); }),
            "Cannot send non-queued message (Velumo Engine not running)");
  StartServer(sim);
  ASSERT_TRUE(WaitUntil([&] { return core.IsReadyToSend(); }, std::chrono::seconds(30)));
  const int32_t again = core.SendTextMessage("447700900124", "again", 30000, "", "");
  EXPECT_EQ(core.GetSendStatus(again), jsSent);
  EXPECT_EQ(sim.Submissions().size(), 2u);
}

}  // namespace
