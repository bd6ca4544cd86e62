#include "emailgw/reports/CReportMailQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "emailgw/reports/CEmailReportGenerator.h"
#include "emailgw/reports/ReportMailsFixture.h"
#include "engine/EngineTypes.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/HangUpRelay.h"
#include "tools/testpeers/LateRelay.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testpeers/StoringRelay.h"

namespace {

using namespace report_mails_test;
using Clock = std::chrono::steady_clock;

// Serves one SMTP connection: 220, then 250 to every command but RCPT (what `rcpt` answers to
// the line, 250 when it answers ""), DATA (`atData`; false ends the connection) and QUIT.
void ServeRelay(testpeers::PeerConnection& c,
                const std::function<std::string(const std::string&)>& rcpt,
                const std::function<bool(testpeers::PeerConnection&)>& atData) {
  c.Write("220 relay\r\n");
  for (std::string line; !(line = c.ReadLine()).empty();) {
    if (line.starts_with("DATA")) {
      if (!atData(c)) return;
    } else if (line.starts_with("QUIT")) {
      c.Write("221 bye\r\n");
      return;
    } else {
      const std::string answer = line.starts_with("RCPT") ? rcpt(line) : "";
      c.Write(answer.empty() ? "250 OK\r\n" : answer);
    }
  }
}

// Takes the message after the DATA command.
bool Accept(testpeers::PeerConnection& c) {
  c.Write("354 go ahead\r\n");
  for (std::string line; !(line = c.ReadLine()).empty() && line != ".\r\n";) {
  }
  c.Write("250 Queued\r\n");
  return true;
}

// Answers the greeting with 421 (a relay shutting down).
void Closing(testpeers::PeerConnection& c) { c.Write("421 4.3.2 Service shutting down\r\n"); }

// Answers MAIL with 451: one connection a try (the built-in client does not try it again).
void NotNow(testpeers::PeerConnection& c) {
  c.Write("220 relay\r\n");
  for (std::string line; !(line = c.ReadLine()).empty();)
    c.Write(line.starts_with("MAIL") ? "451 4.3.0 Not now\r\n" : "250 OK\r\n");
}

ReportQueueOptions Waits(uint32_t firstMs, uint32_t longestMs) {
  ReportQueueOptions options;
  options.firstRetryMs = firstMs;
  options.longestRetryMs = longestMs;
  options.mail = Fast();
  return options;
}

ReportMail Report(const std::string& to, const std::string& subject = "s") {
  return {to, "gw@velumo.test", subject, u"report", nullptr};
}

// A relay restarting for a minute lost the reports: each was tried at 0, 30 and 60 s and
// dropped, whatever the relay said (421 at MAIL, 451 at DATA, a hang-up after MAIL, a close at
// DATA). A report that could not be handed over waits and goes once the relay is back, stored
// once; the event log says once that reports wait, and once that they go again.
struct Outage {
  const char* name;
  testpeers::StoringRelay::Outage down;
};
const Outage kOutages[] = {
    {"421AtMail",
     [](testpeers::PeerConnection& c) {
       c.Write("220 relay\r\n");
       for (std::string line; !(line = c.ReadLine()).empty();) {
         if (line.starts_with("MAIL")) return c.WriteAndHangUp("421 4.3.2 Shutting down\r\n");
         c.Write("250 OK\r\n");
       }
     }},
    {"451AtData",
     [](testpeers::PeerConnection& c) {
       ServeRelay(
           c, [](const std::string&) { return std::string(); },
           [](testpeers::PeerConnection& c) {
             c.Write("451 4.3.0 Try again later\r\n");
             return true;
           });
     }},
    {"HangUpAfterMail",
     [](testpeers::PeerConnection& c) {
       c.Write("220 relay\r\n");
       for (std::string line; !(line = c.ReadLine()).empty();) {
         if (line.starts_with("MAIL")) return c.WriteAndHangUp("250 OK\r\n");
         c.Write("250 OK\r\n");
       }
     }},
    {"ClosesAtData",
     [](testpeers::PeerConnection& c) {
       ServeRelay(
           c, [](const std::string&) { return std::string(); },
           [](testpeers::PeerConnection& c) {
             c.Close();
             return false;
           });
     }},
};
void PrintTo(const Outage& o, std::ostream* out) { *out << o.name; }
class ReportOutage : public ReportMails, public testing::WithParamInterface<Outage> {};
TEST_P(ReportOutage, AReportWaitsForTheRelayAndArrivesOnce) {
  testpeers::StoringRelay relay(GetParam().down);
  relay.GoDown(3);
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  CReportMailQueue queue(m_config, Waits(100, 400));
  queue.Add(Report("jo@example.com"));
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  EXPECT_EQ(relay.Stored(), (std::map<std::string, int>{{"jo@example.com", 1}}));
  const auto said = events.DrainUntil([](const auto& r) { return r.size() >= 2; });
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].severity, 4);
  EXPECT_THAT(said[0].text, testing::StartsWith("Report e-mails wait: the relay 127.0.0.1:"));
  EXPECT_THAT(said[0].text, testing::HasSubstr("further apart each time, for up to 120 h 0 min"));
  EXPECT_EQ(said[1].severity, 6);
  EXPECT_THAT(said[1].text, testing::StartsWith("Report e-mails go again: 1 report e-mail(s) "
                                                "waited while the relay could not take them"));
}
INSTANTIATE_TEST_SUITE_P(Relays, ReportOutage, testing::ValuesIn(kOutages),
                         [](const auto& i) { return std::string(i.param.name); });

// A relay that closed, or fell silent, once a report's end had gone out got that report again
// at each try (three times, stored three times). Whether it arrived is unknown: it is not sent
// again, and the event log names it.
class ReportHandOver : public ReportMails,
                       public testing::WithParamInterface<testpeers::LateRelay::Way> {};
TEST_P(ReportHandOver, UnknownIsNotSentAgainAndSaidForEachReport) {
  testpeers::LateRelay relay(testpeers::LateRelay::Step::End, GetParam());
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  ReportQueueOptions options = Waits(10, 10);
  options.mail.smtp.endMs = 1000;
  CReportMailQueue queue(m_config, options);
  const std::vector<std::string> to = {"jo@example.com", "al@example.com", "ed@example.com"};
  for (const std::string& recipient : to) queue.Add(Report(recipient, "Report " + recipient));
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  queue.Stop();
  EXPECT_EQ(relay.Stored(), 3);
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 3u);
  for (size_t n = 0; n < said.size(); ++n) {
    EXPECT_EQ(said[n].severity, 4);
    EXPECT_TRUE(Has(said[n].text, "The report e-mail to '" + to[n] + "' (Subject: Report " + to[n] +
                                      ") may or may not have arrived; it is not sent again, so "
                                      "that it does not arrive twice: The message was handed "
                                      "over to 127.0.0.1, but no answer came ("))
        << said[n].text;
  }
}
INSTANTIATE_TEST_SUITE_P(Relays, ReportHandOver,
                         testing::Values(testpeers::LateRelay::Way::HangUp,
                                         testpeers::LateRelay::Way::Silent),
                         [](const auto& i) {
                           return i.param == testpeers::LateRelay::Way::HangUp
                                      ? "ClosesAfterTheEnd"
                                      : "SilentAfterTheEnd";
                         });

// The reports that answer an e-mail's sender are automatic responses (RFC 3834): a bounce of
// one came back to the gateway's own address as an SMS, and was answered. A forwarded SMS is
// the phone's message: a reply to it reaches the phone.
TEST_F(ReportMails, ReportsAnsweringASenderGoWithTheNullReversePath) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port());
  const CMessageEndpoint jo(2, "jo@example.com", "");
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SendJobStatusReport(CEmailGWConfiguration::kReportDelivered, jo, "1234@gw.velumo.test",
                              "1234", u"text", 0, jsSent);
  reports.SendReport(CEmailGWConfiguration::kReportIncomingMessage, jo, "1234@gw.velumo.test",
                     "1234", u"text", 0, "", "");
  CReportMailQueue queue(m_config, Waits(10, 10));
  queue.Add({"jo@example.com", "ops@gw.velumo.test", "s", u"refused", nullptr});
  const struct {
    std::string from;
    bool response;
  } expected[] = {
      {"1234@gw.velumo.test", true}, {"1234@gw.velumo.test", false}, {"ops@gw.velumo.test", true}};
  for (int n = 1; n <= 3; ++n) {
    const auto mail = peer.WaitForMail(n);
    const auto& e = expected[n - 1];
    EXPECT_EQ(mail.from, e.response ? "<>" : e.from) << n;
    EXPECT_TRUE(Has(mail.content, "\r\nFrom: " + e.from + "\r\n")) << mail.content;
    EXPECT_EQ(Has(mail.content, "\r\nAuto-Submitted: auto-replied\r\n"), e.response)
        << mail.content;
  }
}

// Reports that never go are tried further apart each time, and given up once the time an
// administrator allows is over, after a last attempt then; the event log names each.
TEST_F(ReportMails, AReportIsTriedFurtherApartAndGivenUpWhenItsTimeIsOver) {
  testpeers::StoringRelay relay(NotNow);
  relay.GoDown(1000);
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  ReportQueueOptions options = Waits(100, 400);
  options.giveUpAfter = std::chrono::milliseconds(1500);
  CReportMailQueue queue(m_config, options);
  queue.Add(Report("jo@example.com", "Report: 0770"));
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  const std::vector<Clock::time_point> tries = relay.Failed();
  ASSERT_GE(tries.size(), 4u);
  // Each wait at least as long as the schedule says: 100, 200, 400 ms.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GE(tries[i + 1] - tries[i], std::chrono::milliseconds(100 << i)) << i;
  const auto said = events.DrainUntil([](const auto& r) { return r.size() >= 2; });
  ASSERT_EQ(said.size(), 2u);
  EXPECT_THAT(said[1].text,
              testing::HasSubstr("Function: CEmailReportGenerator::SendEmail (sending to "
                                 "'jo@example.com')\nDescription: The report e-mail to "
                                 "'jo@example.com' (Subject 'Report: 0770') is given up: the "
                                 "relay could not take it for "));
  EXPECT_THAT(said[1].text, testing::HasSubstr("451 4.3.0 Not now"));
  // Nothing is kept of it.
  queue.Stop();
  std::vector<KeptReport> kept;
  size_t skipped = 0;
  std::string why;
  ASSERT_TRUE(KeptReports(Dir() + "/lib/emailgw-reports").Read(kept, skipped, why)) << why;
  EXPECT_TRUE(kept.empty());
}

// A gateway stopped while reports waited lost them. They are kept in the state folder from the
// time they begin to wait, and at the stop; the next start sends them, each once.
TEST_F(ReportMails, ReportsThatWaitAtAStopAreSentOnceAfterTheStart) {
  testpeers::StoringRelay relay(Closing);
  relay.GoDown(1000);
  Configure(relay.Port());
  const std::string path = Dir() + "/reports";
  ReportQueueOptions options = Waits(60000, 60000);
  options.statePath = path;
  platform::eventlog::testing::EventLogCapture events;
  {
    CReportMailQueue queue(m_config, options);
    queue.Add(Report("jo@example.com"));
    queue.Add(Report("al@example.com"));
    // Both waiting: kept before any stop (a killed gateway loses none of them).
    std::vector<KeptReport> kept;
    ASSERT_TRUE(tools::testing::WaitForProgress([&] {
      kept.clear();
      size_t skipped = 0;
      std::string why;
      return KeptReports(path).Read(kept, skipped, why) && kept.size() == 2;
    }));
    EXPECT_EQ(kept[0].mail.to, "jo@example.com");
    // A third that never was tried is kept at the stop (which its destructor repeats).
    queue.Add(Report("ed@example.com"));
    queue.Stop();
  }
  const auto stopped = events.Drain();
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back().text,
            "3 report e-mail(s) wait in " + path + ": they are sent when the gateway starts again");
  relay.GoDown(0);
  CReportMailQueue queue(m_config, options);
  queue.Restart();
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return relay.StoredCount() == 3; }));
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  queue.Stop();
  EXPECT_EQ(relay.Stored(),
            (std::map<std::string, int>{
                {"al@example.com", 1}, {"ed@example.com", 1}, {"jo@example.com", 1}}));
  // Once sent, they are no longer kept: a third start sends nothing.
  CReportMailQueue again(m_config, options);
  again.Restart();
  EXPECT_EQ(again.Pending(), 0u);
}

// The relay is back once it takes a report: the reports that wait go then, not at the end of
// their own wait.
TEST_F(ReportMails, AReportTakenMakesTheWaitingOnesGoNow) {
  testpeers::StoringRelay relay(NotNow);
  Configure(relay.Port());
  const std::string path = Dir() + "/reports";
  // One that failed many times before the stop: its next wait is the longest, a minute.
  KeptReport old{Report("jo@example.com"), 30, std::chrono::system_clock::now()};
  size_t written = 0;
  std::string why;
  ASSERT_TRUE(KeptReports(path).Write({old}, written, why)) << why;
  relay.GoDown(1);
  ReportQueueOptions options = Waits(100, 60000);
  options.statePath = path;
  CReportMailQueue queue(m_config, options);
  queue.Restart();
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return relay.Failed().size() == 1; }));
  queue.Add(Report("al@example.com"));
  // Waiting for its own turn, it would come after a minute: half that time.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return relay.StoredCount() == 2; },
                                              std::chrono::seconds(30)))
      << "the waiting report did not go with the relay back";
}

// The state file holds any text of a report as it was, and reads no line that is not one.
TEST(KeptReports, HoldAnyTextAndSkipWhatIsNoReport) {
  testpeers::TempDir dir;
  const std::string path = dir.Path() + "/reports";
  // Blanks, '%', '=', line ends, 8-bit bytes; a NUL, a surrogate pair and a lone one.
  std::u16string body = u"line\r\n\u20AC %u20AC \u0100\u00FF =";
  body += std::u16string{u'\0', char16_t{0xD83D}, char16_t{0xDE00}, char16_t{0xDC00}};
  const KeptReport odd{{"\"Jo %20 Smith\" <jo@example.com>", "",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e = 100%",
                        body, nullptr},
                       7,
                       std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567))};
  const KeptReport huge{
      {"a@b", "c@d", "long", std::u16string(KeptReports::kMaxLineBytes, u'x'), nullptr}, 0, {}};
  size_t kept = 0;
  std::string why;
  ASSERT_TRUE(KeptReports(path).Write({odd, huge, odd}, kept, why)) << why;
  EXPECT_EQ(kept, 2u);
  // Lines that are no report: damaged, and one cut short by a power cut.
  {
    std::ofstream file(path, std::ios::app | std::ios::binary);
    file << "R 1 2 =a =b =c\nR x 0 =a =b =c =d\nR 1 0 =a =b =c =%u00FF\nR 1 0 =a =b =c =d";
  }
  std::vector<KeptReport> read;
  size_t skipped = 0;
  ASSERT_TRUE(KeptReports(path).Read(read, skipped, why)) << why;
  EXPECT_EQ(skipped, 4u);
  ASSERT_EQ(read.size(), 2u);
  for (const KeptReport& report : read) {
    EXPECT_EQ(report.mail.to, odd.mail.to);
    EXPECT_EQ(report.mail.from, odd.mail.from);
    EXPECT_EQ(report.mail.subject, odd.mail.subject);
    EXPECT_EQ(report.mail.body, odd.mail.body);
    EXPECT_EQ(report.attempts, 7);
    EXPECT_EQ(report.made, odd.made);
  }
}

// 305 mails with the report server stalled wrote 206 errors, one per report dropped from the
// full queue. The full queue is said once, and its end with the count of reports dropped.
TEST_F(ReportMails, AFullQueueIsSaidOnceAndItsEndWithTheCountOfReportsDropped) {
  testpeers::LoopbackServer stalled(
      [](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
  Configure(stalled.Port());
  platform::eventlog::testing::EventLogCapture events;
  ReportQueueOptions options = Waits(300, 300);
  options.capacity = 2;
  options.fullQuietMs = 200;
  CReportMailQueue queue(m_config, options);
  for (int report = 0; report < 30; ++report)
    queue.Add(Report("jo" + std::to_string(report) + "@example.com"));
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].severity, 3);
  EXPECT_TRUE(Has(said[0].text, "Report e-mail to 'jo2@example.com' not sent")) << said[0].text;
  queue.Stop();
  const auto ended = events.Drain();
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].severity, 6);
  EXPECT_THAT(ended[0].text,
              testing::MatchesRegex("Report e-mails are queued again: 28 report e-mail\\(s\\) were "
                                    "dropped while the report queue was full \\(for [0-9]+ s\\)"));
  EXPECT_TRUE(Has(ended[1].text, "2 report e-mail(s) wait in ")) << ended[1].text;
}

// A report the relay refused held the one-at-a-time queue for its three tries (60 s), and one
// refused for good (554) was tried again all the same. The queue goes on with the next report
// while one waits for its next try, and drops one refused for good at once.
TEST_F(ReportMails, ARefusedReportHoldsNoOtherAndOneRefusedForGoodIsNotTriedAgain) {
  std::mutex lock;
  std::vector<std::string> recipients;  // every RCPT, in order
  const auto rcpt = [&](const std::string& line) {
    std::lock_guard guard(lock);
    recipients.push_back(line.substr(9, line.find('>') - 9));
    if (line.starts_with("RCPT TO:<refused@")) return std::string("554 5.7.1 Relaying denied\r\n");
    if (line.starts_with("RCPT TO:<later@")) return std::string("451 4.7.1 Try again later\r\n");
    return std::string();
  };
  testpeers::LoopbackServer relay(
      [&](testpeers::PeerConnection& c) { ServeRelay(c, rcpt, Accept); });
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  // A minute between tries: the reports behind must not wait for it.
  CReportMailQueue queue(m_config, Waits(60000, 60000));
  for (const char* to : {"refused@example.com", "later@example.com", "jo@example.com"})
    queue.Add(Report(to));
  // Waiting for the refused one's next try, the queue would stand still: half that time. The
  // report taken makes the waiting one go once more.
  const auto tried = [&] {
    std::lock_guard guard(lock);
    return recipients;
  };
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return tried().size() == 4; },
                                              std::chrono::seconds(30)))
      << "the reports behind a refused one were not sent in time";
  EXPECT_EQ(tried(), (std::vector<std::string>{"refused@example.com", "later@example.com",
                                               "jo@example.com", "later@example.com"}));
  EXPECT_EQ(queue.Pending(), 1u);
  queue.Stop();
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 5u);
  EXPECT_TRUE(Has(said[0].text,
                  "Function: CEmailReportGenerator::SendEmail (sending to 'refused@example.com')"))
      << said[0].text;
  EXPECT_TRUE(Has(said[0].text, "554 5.7.1 Relaying denied")) << said[0].text;
  EXPECT_TRUE(Has(said[1].text, "Report e-mails wait: ")) << said[1].text;
  EXPECT_TRUE(Has(said[1].text, "451 4.7.1 Try again later")) << said[1].text;
  EXPECT_TRUE(Has(said[2].text, "Report e-mails are sent again: 1 report e-mail(s) were refused"))
      << said[2].text;
  EXPECT_TRUE(Has(said[3].text, "Report e-mails go again: 1 report e-mail(s) waited"))
      << said[3].text;
  EXPECT_TRUE(Has(said[4].text, "1 report e-mail(s) wait in ")) << said[4].text;
}

// A relay's refusal went to the event log as the mail library's "Weird server reply (554 ...)".
// It is the relay's own code and text, whichever client heard it: the mail layer's in the
// queue (a refusal is final there), the built-in client's after it on the direct way.
TEST_F(ReportMails, ARelaysRefusalIsToldInItsOwnWords) {
  const std::string refusal = "554 5.7.1 Message rejected as spam";
  testpeers::HangUpRelay relay(".", refusal + "\r\n", false);
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  const std::string said = "Description: The relay refused the report: " + refusal + "\n";
  {
    CReportMailQueue queue(m_config, Waits(60000, 60000));
    queue.Add(Report("jo@example.com"));
    auto record = events.Next(60000);
    ASSERT_TRUE(record);
    EXPECT_TRUE(Has(record->text, said)) << record->text;
  }
  events.Drain();
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SendReport(CEmailGWConfiguration::kReportSubmissionError,
                     CMessageEndpoint(2, "jo@example.com", ""), "gw@velumo.test", "<Unknown>", u"",
                     0, "e", "r");
  auto record = events.Next(60000);
  ASSERT_TRUE(record);
  EXPECT_TRUE(Has(record->text, said)) << record->text;
}

// A report to a sender without a domain ("From: foo") went out with no RCPT: DATA was answered
// 503 and the report lost without a word. It is refused before the relay is reached, said in
// the event log, and not tried again.
TEST_F(ReportMails, AReportToAnAddressNoPathCanCarryIsSaidAndNotTriedAgain) {
  testpeers::LoopbackServer relay([](testpeers::PeerConnection& c) { c.Write("421 no\r\n"); });
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  CReportMailQueue queue(m_config, Waits(10, 10));
  queue.Add(Report("Jo <foo>"));
  auto record = events.Next(60000);
  ASSERT_TRUE(record);
  EXPECT_TRUE(
      Has(record->text, "Function: CEmailReportGenerator::SendEmail (sending to 'Jo <foo>')"))
      << record->text;
  EXPECT_TRUE(Has(record->text, "'foo' cannot be written as an SMTP path: it has no domain"))
      << record->text;
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  queue.Stop();
  EXPECT_TRUE(events.Drain().empty());
  EXPECT_EQ(relay.AcceptedCount(), 0);
}

}  // namespace
