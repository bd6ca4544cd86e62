#pragma once
// The gateway between real peers, the fixture of the end-to-end tests: VelumoEmail
// (velumo-testemail) and the server (the test server, VelumoServer with the test transport) on
// the queue tables of a database peer; mail by SMTP with swaks or from a dovecot POP3 mailbox;
// reports and forwarded SMS at the SMTP peer; the programs' event log read from a socket of
// the test's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emailgw/connectors/Pop3Mailbox.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/service/SMSEmailContract.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "platform/registry/Registry.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace gateway_endtoend {

using engine::queue::testing::Execute;
using engine::queue::testing::ServerProcess;
using tools::testtransport::TestServer;

// The roads cross two programs, the bus, the database and a mail peer, and take far longer on a
// loaded machine than alone: the wait lasts while they work (tools::testing::WaitForProgress).
using tools::testtransport::WaitUntil;
constexpr int kMailWaitMs = 60000;

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline int32_t CountRows(const platform::db::testing::Credentials& peer, const std::string& table) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  CDatabaseQueryExecuter executer(&dispensor);
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM " + table, {}, affected,
                      CDatabaseQueryExecuter::kQuery, -1, 3);
  return rows && !rows->IsEOF() ? GetFieldLong(rows, "N") : -1;
}

class GatewayEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // The programs' event log, shown when a test fails.
    m_logPath = "/tmp/velumo-e2e-log-" + std::to_string(getpid());
    unlink(m_logPath.c_str());
    m_logFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", m_logPath.c_str());
    bind(m_logFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    setenv("VELUMO_EVENTLOG_SOCKET", m_logPath.c_str(), 1);
    // Drained all the time: the socket queues only a few records (net.unix.max_dgram_qlen),
    // and a full queue drops the programs' records.
    m_logReader = std::thread([this] {
      char buffer[65536];
      while (!m_logStop) {
        pollfd ready{m_logFd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        for (ssize_t n; (n = recv(m_logFd, buffer, sizeof buffer, 0)) > 0;) {
          std::lock_guard lock(m_logLock);
          m_log += std::string(buffer, static_cast<size_t>(n)) + "\n";
        }
      }
    });
    if (const char* home = getenv("VELUMO_HOME")) m_previousHome = home;
    if (const char* bus = getenv("DBUS_SYSTEM_BUS_ADDRESS")) m_previousBus = bus;
    m_peer = platform::db::testing::PeerCredentials(DatabasePeer());
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_server = std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{1, 2});
    m_listenPort = testpeers::UnusedLoopbackPort();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"EmailGWIncomingEnabled", "1"},
             {"EmailGWOutgoingEnabled", "1"},
             {"EmailGWOutgoingProtocol", "SMTP"},
             {"EmailGWOutgoingSMTPListeningPort", std::to_string(m_listenPort)},
             {"EmailGWSmtpServer", "127.0.0.1"},
             {"EmailGWSmtpServerPort", std::to_string(m_smtp->Port())},
             {"EmailGWEmailAddr", "*@gw.example"},
             {"EmailGWIncomingToAddr", "ops@example.com"},
             {"EmailGWOutgoingExtractNumberFromToAddr", "1"},
             {"EmailGWOutgoingExtractNumberFromToField", "1"},
             {"EmailGWOutgoingExtractNumberFromCCAddr", "1"},
             // The body's first 7 characters: its line end would split the test transport's record.
             {"EmailGWOutgoingSMSTemplate", "<EmailSubject>: <EmailBody:7>"},
             {"EmailGWOutgoingSendUnicodeAsRequired", "1"},
             {"EmailGWAccessControlMode", "1"},
             {"EmailGWAccessControlAllowedUsers", "example.com"}}) {
      TestServer::SetRootValue(name, value);
    }
    for (const auto& [name, value] : MoreSettings()) TestServer::SetRootValue(name, value);
    BeforeStart();
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_TEST_EMAIL, "-RegServer"}), 0);
    m_server->Start();
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return Ready(); }));
  }
  void StartGateway() {
    std::vector<std::string> argv = {
        VELUMO_TEST_EMAIL,        "--pass-ms",        "100", "--mail-ms",
        std::to_string(MailMs()), "--client-poll-ms", "50"};
    for (const std::string& more : MoreArguments()) argv.push_back(more);
    m_gateway = std::make_unique<tools::testbus::ChildProcess>(argv);
  }
  // The gateway's time-out of each mail and socket.
  virtual int MailMs() { return 3000; }
  // More options of velumo-testemail.
  virtual std::vector<std::string> MoreArguments() { return {}; }
  // For a derived fixture's constructor: a relay that answers each DATA `milliseconds` late.
  void AnswerDataLate(int milliseconds) {
    testpeers::SmtpPeerOptions late;
    late.dataDelayMs = milliseconds;
    m_smtp = std::make_unique<testpeers::SmtpPeer>(late);
  }
  // Settings of a derived fixture, over the ones above.
  virtual std::vector<std::pair<std::string, std::string>> MoreSettings() { return {}; }
  // A derived fixture's last word before the programs start (slots, environment).
  virtual void BeforeStart() {}
  // The database of the queue tables.
  virtual const platform::db::testing::Peer& DatabasePeer() {
    return platform::db::testing::kPeers[0];
  }
  virtual bool Ready() { return Listening(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << Log();
    m_logStop = true;
    if (m_logReader.joinable()) m_logReader.join();
    close(m_logFd);
    unlink(m_logPath.c_str());
    unsetenv("VELUMO_EVENTLOG_SOCKET");
    m_otherGateways.clear();
    m_otherServers.clear();
    m_gateway.reset();
    m_server.reset();
    Restore("VELUMO_HOME", m_previousHome);
    Restore("DBUS_SYSTEM_BUS_ADDRESS", m_previousBus);
    platform::registry::SetStorePath("");
  }
  // The event log so far, one entry a line.
  std::string Log() {
    std::lock_guard lock(m_logLock);
    return m_log;
  }
  // The program name (APP-NAME) of the first record that holds `part`; empty when none does.
  std::string SourceOf(const std::string& part) {
    const std::string log = Log();
    const size_t at = log.find(part);
    const size_t record = at == std::string::npos ? at : log.rfind(">1 ", at);
    if (record == std::string::npos) return {};
    std::istringstream fields(log.substr(record, at - record));
    std::string version, timestamp, host, app;
    fields >> version >> timestamp >> host >> app;
    return app;
  }
  static void Restore(const char* name, const std::string& value) {
    value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
  }
  bool Listening() {
    return tools::testbus::RunProgram({"/usr/bin/swaks", "--silent", "2", "--quit-after", "EHLO",
                                       "--server", "127.0.0.1", "--port",
                                       std::to_string(m_listenPort)}) == 0;
  }
  int Swaks(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {"/usr/bin/swaks",
                                     "--silent",
                                     "2",
                                     "--server",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(m_listenPort)};
    argv.insert(argv.end(), more.begin(), more.end());
    return tools::testbus::RunProgram(argv);
  }
  std::vector<tools::testtransport::SentRecord> Sent(int32_t handset, size_t count) {
    std::vector<tools::testtransport::SentRecord> sent;
    WaitUntil([&] {
      m_server->Enter();
      sent = tools::testtransport::ReadSent(handset);
      return sent.size() >= count;
    });
    return sent;
  }

  // Another gateway on the same queue: its own store (the queue and the forwarding settings of
  // the first, no e-mail to SMS) and bus, which a server without slots serves; it forwards to
  // the same SMTP peer. The first gateway's store is entered again after.
  void StartAnotherGateway() {
    m_otherServers.push_back(std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{}));
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"EmailGWIncomingEnabled", "1"},
             {"EmailGWOutgoingEnabled", "0"},
             {"EmailGWSmtpServer", "127.0.0.1"},
             {"EmailGWSmtpServerPort", std::to_string(m_smtp->Port())},
             {"EmailGWEmailAddr", "*@gw.example"},
             {"EmailGWIncomingToAddr", "ops@example.com"}}) {
      TestServer::SetRootValue(name, value);
    }
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_TEST_EMAIL, "-RegServer"}), 0);
    m_otherServers.back()->Start();
    m_otherGateways.push_back(std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_TEST_EMAIL, "--pass-ms", "100", "--mail-ms",
                                 std::to_string(MailMs()), "--client-poll-ms", "50"}));
    ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, kMailWaitMs));
    m_server->Enter();
  }

  // The numbers sent through either handset, sorted, once there are `count`.
  std::vector<std::string> SentNumbers(size_t count) {
    std::vector<std::string> numbers;
    WaitUntil([&] {
      m_server->Enter();
      numbers.clear();
      for (int32_t handset : {1, 2}) {
        for (const auto& s : tools::testtransport::ReadSent(handset))
          numbers.push_back(s.phoneNumber);
      }
      return numbers.size() >= count;
    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  std::unique_ptr<testpeers::SmtpPeer> m_smtp = std::make_unique<testpeers::SmtpPeer>();
  platform::db::testing::Credentials m_peer;
  std::unique_ptr<ServerProcess> m_server;
  std::unique_ptr<tools::testbus::ChildProcess> m_gateway;
  std::vector<std::unique_ptr<ServerProcess>> m_otherServers;  // StartAnotherGateway
  std::vector<std::unique_ptr<tools::testbus::ChildProcess>> m_otherGateways;
  int m_listenPort = 0;
  std::string m_previousHome, m_previousBus;
  std::string m_logPath;
  int m_logFd = -1;
  std::mutex m_logLock;
  std::string m_log;  // under m_logLock
  std::atomic<bool> m_logStop = false;
  std::thread m_logReader;
};

// The gateway taking mail from a POP3 mailbox instead of listening for SMTP: dovecot, or a
// mailbox the test serves itself (Pop3Mailbox).
template <class Mailbox = emailgw::testpeers::Pop3Peer>
class GatewayPop3On : public GatewayEndToEnd {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWOutgoingProtocol", "POP3"},
            {"EmailGWPop3Server", "127.0.0.1"},
            {"EmailGWPop3ServerPort", std::to_string(m_pop3.Port())},
            {"EmailGWPop3Username", "gateway"},
            {"EmailGWPop3Password", "s3cret"},
            {"EmailGWPop3PollPeriod", "100"}};
  }
  bool Ready() override { return true; }

  Mailbox m_pop3;
};

using GatewayPop3EndToEnd = GatewayPop3On<>;

}  // namespace gateway_endtoend
