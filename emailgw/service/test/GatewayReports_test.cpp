// The reports to e-mail senders as relays and senders behave, end to end: VelumoEmail between
// swaks, the server and a relay of the test's own; and the listener's places beside clients that
// send a line now and then and no mail.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "emailgw/reports/KeptReports.h"
#include "emailgw/service/test/GatewayFixture.h"
#include "platform/paths/Paths.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/StoringRelay.h"

namespace gateway_endtoend {
namespace {

// The relay restarting: while it is down it answers a connection as a relay that goes away does,
// one way after the other: 421 at the greeting, a hang-up after MAIL, a close at DATA.
void Restarting(testpeers::PeerConnection& c) {
  static std::atomic<int> next = 0;
  const int way = next++ % 3;
  if (way == 0) return c.Write("421 4.3.2 Service shutting down\r\n");
  c.Write("220 relay\r\n");
  for (std::string line; !(line = c.ReadLine()).empty();) {
    if (way == 1 && line.starts_with("MAIL")) return c.WriteAndHangUp("250 OK\r\n");
    if (way == 2 && line.starts_with("DATA")) return c.Close();
    c.Write("250 OK\r\n");
  }
}

class GatewayRelayOutage : public GatewayEndToEnd {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWSmtpServerPort", std::to_string(m_relay.Port())}};
  }
  std::vector<std::string> MoreArguments() override { return {"--report-retry-ms", "200"}; }
  // A mail that no number can be read from: its sender gets report 5.
  int MailWithoutNumber(const std::string& from) {
    return Swaks({"--from", from, "--to", "sms@gw.example", "--header", "Subject: call me",
                  "--body", "Call me"});
  }
  std::vector<KeptReport> Kept() {
    m_server->Enter();
    std::vector<KeptReport> kept;
    size_t skipped = 0;
    std::string why;
    KeptReports(platform::paths::StateDir() + "/emailgw-reports").Read(kept, skipped, why);
    return kept;
  }

  testpeers::StoringRelay m_relay{Restarting};
};

// A relay down for a minute lost every report of that time (each tried at 0, 30 and 60 s), and
// a gateway stopped while reports waited lost them. They wait, are kept across the gateway's
// restart in the outage, and go once the relay is back: each stored once.
TEST_F(GatewayRelayOutage, ReportsOutliveTheOutageAndARestartAndArriveOnce) {
  m_relay.GoDown(1 << 30);
  for (const char* from : {"jo@example.com", "al@example.com", "ed@example.com"})
    ASSERT_EQ(MailWithoutNumber(from), 0);
  // Tried again and again, every way the relay fails, and kept.
  // The relay's connections are the progress: a report given up would make none.
  const auto connections = [&] {
    return static_cast<int64_t>(m_relay.Failed().size()) + m_relay.StoredCount();
  };
  ASSERT_TRUE(tools::testing::WaitForProgress(
      [&] { return m_relay.Failed().size() >= 9 && Kept().size() == 3; }, connections))
      << m_relay.Failed().size() << " tries, " << Kept().size() << " kept\n"
      << Log();
  m_gateway->Signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(m_gateway->WaitForExit(20000, exitCode));
  EXPECT_TRUE(Has(Log(), "3 report e-mail(s) wait in ")) << Log();
  EXPECT_TRUE(m_relay.Stored().empty());
  m_relay.GoDown(0);
  StartGateway();
  ASSERT_TRUE(tools::testing::WaitForProgress(
      [&] { return m_relay.StoredCount() >= 3 && Kept().empty(); }, connections))
      << m_relay.StoredCount() << " stored\n"
      << Log();
  // One more mail: its report behind them shows that nothing else was on its way.
  ASSERT_EQ(MailWithoutNumber("last@example.com"), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_relay.StoredCount() >= 4; })) << Log();
  EXPECT_EQ(m_relay.Stored(), (std::map<std::string, int>{{"al@example.com", 1},
                                                          {"ed@example.com", 1},
                                                          {"jo@example.com", 1},
                                                          {"last@example.com", 1}}));
  const std::string log = Log();
  const std::string waits = "Report e-mails wait: the relay";
  EXPECT_NE(log.find(waits), std::string::npos) << log;
}

// A bounce of a report came back to the number at the gateway's own domain: a 2-part SMS of the
// bounce to the phone, and a report mailed to MAILER-DAEMON. And "MAIL FROM:<baz@client.test>"
// with "From: baz" got no report: "'baz' cannot be written as an SMTP path".
TEST_F(GatewayEndToEnd, ABounceBecomesNoSmsAndNoReportAndTheEnvelopeGetsTheReport) {
  ASSERT_EQ(Swaks({"--from", "<>", "--to", "447700900061@gw.example", "--h-From",
                   "Mail Delivery System <MAILER-DAEMON@relay.example>", "--header",
                   "Subject: Undelivered Mail Returned to Sender", "--body",
                   "This is the mail system at host relay.example. Your message could not be "
                   "delivered to one or more recipients."}),
            0);
  ASSERT_EQ(Swaks({"--from", "baz@example.com", "--to", "sms@gw.example", "--h-From", "baz",
                   "--header", "Subject: call me", "--body", "Call me"}),
            0);
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "447700900062@gw.example", "--header",
                   "Subject: after", "--body", "Call me"}),
            0);
  // The mail after the bounce is sent, the bounce is not.
  EXPECT_EQ(SentNumbers(1), std::vector<std::string>{"447700900062"});
  // The report of the mail without a domain in From reaches its envelope's sender; none to the
  // bounce went before it (the reports go in order). (The server's notification of the SMS sent
  // goes to jo@example.com.)
  int baz = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (int n = baz + 1; n <= m_smtp->MailCount() && baz == 0; ++n) {
      if (m_smtp->WaitForMail(n).to == std::vector<std::string>{"baz@example.com"}) baz = n;
    }
    return baz != 0;
  })) << Log();
  for (int n = 1; n <= baz; ++n) {
    const std::vector<std::string> to = m_smtp->WaitForMail(n).to;
    EXPECT_TRUE(to == std::vector<std::string>{"baz@example.com"} ||
                to == std::vector<std::string>{"jo@example.com"})
        << testing::PrintToString(to);
  }
  m_server->Enter();
  EXPECT_EQ(tools::testtransport::ReadSent(1).size() + tools::testtransport::ReadSent(2).size(),
            1u);
  const std::string log = Log();
  EXPECT_TRUE(Has(log,
                  "(Subject 'Undelivered Mail Returned to Sender') is set aside: its reverse "
                  "path is null (Return-Path: <>)"))
      << log;
  EXPECT_FALSE(Has(log, "cannot be written as an SMTP path")) << log;
}

// A client on a plain socket from a loopback address of its own.
class SlowClient {
 public:
  SlowClient(int port, const std::string& source)
      : m_fd(testpeers::ConnectFromLoopback(port, source)) {}
  ~SlowClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }
  void Send(const std::string& line) {
    (void)send(m_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  int m_fd;
};

// Thirty sessions each sending a line every 5 s held every place of the listener, and a good
// client was answered 421 on most tries for minutes. The good one is served beside them.
TEST_F(GatewayEndToEnd, AGoodClientIsServedBesideThirtySlowOnes) {
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 30; ++i) {
    slow.push_back(std::make_unique<SlowClient>(m_listenPort, "127.0.0." + std::to_string(10 + i)));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("EHLO slow.example\r\n");
  }
  std::atomic<bool> stop = false;
  std::thread drip([&] {
    while (!stop) {
      for (auto& client : slow) client->Send("NOOP\r\n");
      for (int tick = 0; tick < 50 && !stop; ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // swaks takes no 421; it waits for the greeting.
  const int sent =
      Swaks({"--timeout", "60", "--from", "jo@example.com", "--to", "447700900071@gw.example",
             "--header", "Subject: good", "--body", "Call me"});
  stop = true;
  drip.join();
  ASSERT_EQ(sent, 0) << Log();
  EXPECT_EQ(SentNumbers(1), std::vector<std::string>{"447700900071"});
}

}  // namespace
}  // namespace gateway_endtoend
