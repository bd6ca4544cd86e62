// VelumoEmail on a private bus: the status texts for users, the tests and the refresh for
// administrators only, the connection tests against real and stalled mail servers, the
// processors started by a refresh after a failed load, and a gateway started by hand that
// outlives its clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <future>
#include <fstream>
#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emailgw/service/SMSEmailAdaptor.h"
#include "emailgw/service/SMSEmailContract.h"
#include "platform/ipc/CallerRights.h"
#include "platform/ipc/Proxy.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "tools/testbus/CallLine.h"
#include "tools/testbus/ChildProcess.h"
#include "platform/service/ActivationFile.h"
#include "platform/paths/Paths.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace reg = platform::registry;
using tools::testbus::ChildProcess;
using tools::testbus::RunProgram;
using tools::testbus::SpawnOptions;
using tools::testing::WaitForProgress;

constexpr const char* kProgram = VELUMO_TEST_EMAIL;
constexpr int kTimeoutMs = 30000;
constexpr const char* kKey = "SOFTWARE\\Korrinth\\Velumo";

struct Outcome {
  HRESULT hr;
  std::string text;
  std::string error;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  char hr[16];
  snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(o.hr));
  return os << "{" << hr << ", \"" << o.text << "\", \"" << o.error << "\"}";
}

std::vector<Outcome> Call(const std::vector<std::string>& calls, bool asNobody = false) {
  std::vector<std::string> argv = {VELUMO_EMAIL_TEST_CLIENT};
  argv.insert(argv.end(), calls.begin(), calls.end());
  std::string output;
  SpawnOptions options;
  options.asNobody = asNobody;
  EXPECT_EQ(RunProgram(argv, &output, options, 3 * kTimeoutMs), 0) << output;
  std::vector<Outcome> outcomes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = tools::testbus::SplitCallFields(line);
    f.resize(3);
    outcomes.push_back({static_cast<HRESULT>(std::stoul(f[0], nullptr, 16)),
                        tools::testbus::UnescapeCallField(f[1]),
                        tools::testbus::UnescapeCallField(f[2])});
  }
  return outcomes;
}

Outcome Ok(std::string text = "") { return {S_OK, std::move(text), ""}; }

class VelumoEmail : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    m_home = Dir();
    setenv("VELUMO_EVENTLOG_SOCKET", (m_home + "/log.socket").c_str(), 1);
    Set({{"EmailGWIncomingEnabled", "0"}, {"EmailGWOutgoingEnabled", "0"}});
  }
  void TearDown() override {
    m_proxy.reset();
    m_server.reset();
    unsetenv("VELUMO_EVENTLOG_SOCKET");
    TempStore::TearDown();
  }
  void Set(const std::vector<std::pair<std::string, std::string>>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    for (const auto& [name, value] : values)
      ASSERT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  void SetClientValues() {
    Set({{"InstalledPath", m_home},
         {"OutgoingQueueEnabled", "0"},
         {"IncomingQueueEnabled", "0"},
         {"DSN", "none"},
         {"Username", ""},
         {"Password", ""}});
  }
  void StartServer() {
    ASSERT_EQ(RunProgram({kProgram, "-RegServer"}, nullptr, {}, kTimeoutMs), 0);
    m_server.emplace(std::vector<std::string>{kProgram, "--mail-ms", "1500", "--pass-ms", "200",
                                              "--client-poll-ms", "100"});
    ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, kTimeoutMs));
    // This process stays a client, so that the local server lives between the calls.
    std::shared_ptr<const platform::ipc::Contract> contract;
    ASSERT_TRUE(platform::ipc::Contract::Parse(emailgw::SMSEmailContractXml(),
                                               emailgw::kSMSEmailInterface, contract)
                    .Ok());
    std::shared_ptr<platform::ipc::Connection> connection;
    ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
    m_proxy.emplace(connection, emailgw::kEmailGatewayBusName, emailgw::kSMSEmailObjectPath,
                    contract);
    platform::ipc::Args out;
    ASSERT_TRUE(m_proxy->Call("OutgoingProcessorStatus", {}, out).Ok());
  }

  std::string m_home;
  std::optional<ChildProcess> m_server;
  std::optional<platform::ipc::Proxy> m_proxy;
};

// Statuses for users, tests and refresh for administrators; a caller outside the groups
// (nobody) is refused everything by the bus's policy, with the text that names the group.
TEST_F(VelumoEmail, StatusForUsersTestsAndRefreshForAdministratorsOnly) {
  SetClientValues();
  StartServer();
  const std::vector<std::string> status = {"IncommingProcessorStatus", "OutgoingProcessorStatus"};
  std::vector<Outcome> got;
  for (int i = 0; i < 100; ++i) {  // "Initialising" until the first pass
    got = Call(status);
    if (got == std::vector<Outcome>{Ok("Stopped"), Ok("Stopped")}) break;
  }
  EXPECT_EQ(got, (std::vector<Outcome>{Ok("Stopped"), Ok("Stopped")}));
  const std::vector<std::string> admin = {"TestPOP3Connection", "TestSMTPConnection",
                                          "RefreshConfiguration",
                                          "TestEmailSettings|127.0.0.1|25|||a@b.test|c@d.test"};
  std::vector<std::string> all = status;
  all.insert(all.end(), admin.begin(), admin.end());
  const auto refused = Call(all, true);
  ASSERT_EQ(refused.size(), all.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(all[i]);
    EXPECT_EQ(refused[i].hr, E_ACCESSDENIED);
    EXPECT_EQ(refused[i].error, platform::ipc::UserAccessDeniedText("the e-mail gateway"));
  }
  EXPECT_EQ(Call({"RefreshConfiguration"}), std::vector<Outcome>{Ok()});
}

// The gateway's own check behind the policy (a bus without one): nobody is refused every
// method with the text naming the group, before the gateway is asked.
TEST(SMSEmailAdaptorRights, CallerOutsideTheGroupsRefusedEveryMethod) {
  emailgw::SMSEmailAdaptor adaptor(nullptr);
  for (const char* method : {"IncommingProcessorStatus", "OutgoingProcessorStatus",
                             "TestPOP3Connection", "RefreshConfiguration"}) {
    const auto reply = adaptor.Invoke(platform::ipc::CallContext{":1.9", 65534}, method, {});
    EXPECT_EQ(reply.hr, E_ACCESSDENIED);
    EXPECT_EQ(reply.description,
              platform::ipc::UserAccessDeniedText(std::string(method) + " of the e-mail gateway"));
  }
}

TEST_F(VelumoEmail, ConnectionTestsReportTheirResults) {
  testpeers::SmtpPeer peer;
  testpeers::LoopbackServer silent([](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
  SetClientValues();
  Set({{"EmailGWSmtpServer", "127.0.0.1"},
       {"EmailGWSmtpServerPort", std::to_string(peer.Port())},
       {"EmailGWEmailAddr", "*@gw.example"},
       {"EmailGWIncomingToAddr", "a@x.test; b@x.test,"},
       {"EmailGWPop3Server", "127.0.0.1"},
       {"EmailGWPop3ServerPort", std::to_string(testpeers::UnusedLoopbackPort())}});
  StartServer();
  const auto got = Call({"TestSMTPConnection",
                         "TestEmailSettings|127.0.0.1|" + std::to_string(silent.Port()) +
                             "|||*@gw.example|ops@x.test",
                         "TestPOP3Connection"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Ok("Successfully sent an email to a@x.test; b@x.test,"));
  const auto mail = peer.WaitForMail(1);
  EXPECT_EQ(mail.from, "number@gw.example");
  EXPECT_EQ(mail.to, (std::vector<std::string>{"a@x.test", "b@x.test"}));
  // The stalled server: the test ends with its time-out and says so.
  EXPECT_EQ(got[1].hr, S_OK);
  EXPECT_EQ(got[1].text.rfind("Failed Test: ", 0), 0u) << got[1].text;
  EXPECT_EQ(got[2].text.rfind("Failed Test: ", 0), 0u) << got[2].text;

  Set({{"EmailGWEmailAddr", ""}});
  EXPECT_EQ(Call({"RefreshConfiguration", "TestSMTPConnection"}),
            (std::vector<Outcome>{Ok(), Ok("Failed Test: invalid string position")}));
  EXPECT_EQ(peer.MailCount(), 1);
}

TEST_F(VelumoEmail, RefreshStartsProcessorsWhoseConfigurationFailedToLoad) {
  StartServer();  // the client values are missing: the start fails
  EXPECT_EQ(Call({"IncommingProcessorStatus"}), std::vector<Outcome>{Ok("")});
  SetClientValues();
  EXPECT_EQ(Call({"RefreshConfiguration"}), std::vector<Outcome>{Ok()});
  std::vector<Outcome> got;
  for (int i = 0; i < 100; ++i) {
    got = Call({"IncommingProcessorStatus"});
    if (got == std::vector<Outcome>{Ok("Stopped")}) break;
  }
  EXPECT_EQ(got, std::vector<Outcome>{Ok("Stopped")});
}

// The first line a loopback TCP server greets with, or "" when nothing listens there.
std::string Greeting(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  }
  close(fd);
  return line;
}

// Started from a shell, the gateway ended after its first client's status call, and its
// SMTP listener with it. The listener runs while the server it hands mail to runs: here one
// started by hand on a bus without systemd, whose bus name stands in for its service.
TEST_F(VelumoEmail, StartedByHandItKeepsListeningAfterItsClientsHaveGone) {
  SetClientValues();
  const uint16_t port = testpeers::UnusedLoopbackPort();
  Set({{"EmailGWOutgoingEnabled", "1"},
       {"EmailGWOutgoingProtocol", "SMTP"},
       {"EmailGWOutgoingSMTPListeningPort", std::to_string(port)}});
  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}, nullptr, {}, kTimeoutMs), 0);
  ChildProcess server({VELUMO_SERVER_PATH});
  ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", kTimeoutMs));
  ASSERT_EQ(RunProgram({kProgram, "-RegServer"}, nullptr, {}, kTimeoutMs), 0);
  m_server.emplace(std::vector<std::string>{kProgram, "--pass-ms", "200"});
  ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, kTimeoutMs));
  // The client is a process of its own, gone when the call returns.
  ASSERT_EQ(Call({"OutgoingProcessorStatus"}).size(), 1u);
  int code = -1;
  EXPECT_FALSE(m_server->EndedWithin(1000, code));
  std::string greeting;
  EXPECT_TRUE(WaitForProgress([&] { return !(greeting = Greeting(port)).empty(); }));
  EXPECT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
  EXPECT_EQ(Call({"OutgoingProcessorStatus"}), std::vector<Outcome>{Ok("Running (SMTP Server)")});
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(m_server->WaitForExit(kTimeoutMs, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Greeting(port), "");
}

// The server stopped, a mail arrives, and the bus starts the server through a program that
// never comes up (its start takes 40 s, the bus gives up at 25 s): SIGTERM ended the gateway
// after 71 s, well past its 30 s stop, and it asked the bus to start the server twice more
// after the SIGTERM. The stop ends within its time, asks no start, and the mail is not taken.
TEST_F(VelumoEmail, AStopWhileTheServerCannotBeStartedEndsInItsTimeAndAsksNoMoreStarts) {
  SetClientValues();
  const uint16_t port = testpeers::UnusedLoopbackPort();
  Set({{"EmailGWIncomingEnabled", "1"},
       {"EmailGWOutgoingEnabled", "1"},
       {"EmailGWOutgoingProtocol", "SMTP"},
       {"EmailGWOutgoingSMTPListeningPort", std::to_string(port)},
       {"EmailGWOutgoingExtractNumberFromToAddr", "0"}});
  std::filesystem::create_directories(platform::paths::BusServiceDir());
  tools::testbus::PrivateBus bus;  // its own, watching the activation files of this home
  bus.Start();
  ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}, nullptr, {}, kTimeoutMs), 0);
  std::optional<ChildProcess> server(std::vector<std::string>{VELUMO_SERVER_PATH});
  ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", kTimeoutMs));
  ASSERT_EQ(RunProgram({kProgram, "-RegServer"}, nullptr, {}, kTimeoutMs), 0);
  // Passes far apart: the listener keeps listening after the server has gone.
  m_server.emplace(std::vector<std::string>{kProgram, "--pass-ms", "600000"});
  std::string greeting;
  ASSERT_TRUE(WaitForProgress([&] { return !(greeting = Greeting(port)).empty(); }));
  ASSERT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
  int code = -1;
  server->Signal(SIGTERM);
  ASSERT_TRUE(server->WaitForExit(kTimeoutMs, code));
  server.reset();
  // From now on the bus starts a program that writes a line and never comes up.
  const std::string program = m_home + "/slow-server";
  const std::string started = m_home + "/slow-server.started";
  std::ofstream(program) << "#!/bin/sh\necho started >> '" << started << "'\nexec sleep 40\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::service::InstallActivationFile(
                  {"com.korrinth.Velumo.Server", program, "", ""}, platform::paths::BusServiceDir())
                  .Ok());
  const auto starts = [&] {
    std::ifstream file(started);
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
  };
  auto mail = std::async(std::launch::async, [&] {
    return RunProgram({"/usr/bin/swaks", "--silent", "2", "--server", "127.0.0.1", "--port",
                       std::to_string(port), "--from", "jo@example.com", "--to",
                       "sms@gw.example", "--header", "Subject: 447700900001"},
                      nullptr, {}, 120000);
  });
  ASSERT_TRUE(WaitForProgress([&] { return starts() != 0; }));
  ASSERT_EQ(starts(), 1);
  m_server->Signal(SIGTERM);
  // Its stop time is 30 s by its own clock; the fault took 71 s.
  EXPECT_TRUE(m_server->EndedWithin(50000, code)) << "not ended within its stop time";
  EXPECT_NE(mail.get(), 0) << "the mail was taken";
  EXPECT_EQ(starts(), 1) << "a start of the server was asked after the stop";
  m_server.reset();
  bus.Stop();
}

}  // namespace
