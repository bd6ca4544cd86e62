#include "emailgw/reports/CEmailReportGenerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/reports/CReportMailQueue.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "engine/EngineTypes.h"
#include "foundation/util/StringUtils.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/mail/testing/HeaderForms.h"
#include "platform/registry/TestStore.h"
#include "platform/text/Utf8.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/HangUpRelay.h"
#include "tools/testpeers/LateRelay.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace ts = platform::registry::testsupport;
namespace forms = platform::mail::testing;

EmailTimeouts Fast() {
  EmailTimeouts t;
  t.connectMs = 3000;
  t.smtp = {3000, 3000, 3000, 3000, 3000, 10000, 3000};
  t.builtIn = {3000, 3000, 3000, 3000};
  return t;
}

class ReportMails : public ts::TempStore {
 protected:
  // The gateway configured for the SMTP server on port, with further stored values.
  void Configure(int port, const std::vector<std::pair<std::string, std::string>>& values = {}) {
    m_config.Load();
    m_config.SetParameter(m_config.GetKey(), "EmailGWSmtpServer", "127.0.0.1");
    m_config.SetParameter(m_config.GetKey(), "EmailGWSmtpServerPort", std::to_string(port));
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  static bool Has(const std::string& content, const std::string& part) {
    return content.find(part) != std::string::npos;
  }
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
};

TEST_F(ReportMails, SendFailureReportArrivesWithTheDefaultTemplateFilled) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port());
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SendJobStatusReport(CEmailGWConfiguration::kReportSendFailure,
                              CMessageEndpoint(2, "jo@example.com", "Jo \"JJ\" Smith"),
                              "447700900123@gw.velumo.test", "+447700900123",
                              u"Call <PhoneNumber> on <Transport>", 3, jsErrSystemFailure);
  const auto mail = peer.WaitForMail(1);
  EXPECT_EQ(mail.from, "<>");  // an automatic response
  EXPECT_EQ(mail.to, (std::vector<std::string>{"jo@example.com"}));
  EXPECT_TRUE(Has(mail.content, "\r\nTo: \"Jo \\\"JJ\\\" Smith\" <jo@example.com>\r\n"))
      << mail.content;
  EXPECT_TRUE(Has(mail.content, "\r\nSubject: Report: +447700900123\r\n")) << mail.content;
  // The tag inside the SMS text stays; <Transport> is filled after the text went in.
  EXPECT_TRUE(Has(mail.content,
                  "\r\n\r\nAn error occured whilst sending the following SMS message.\r\n\r\n"
                  "Phone Number: +447700900123\r\n\r\nError:\r\n"
                  "Message not sent, Internal error occured (see EventLog)\r\n\r\n"
                  "Message:\r\nCall <PhoneNumber> on 3\r\n"))
      << mail.content;
}

TEST_F(ReportMails, LineBreaksFromTemplatesAndNamesNeverReachTheHeaders) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(),
            {{"EmailGWIncomingReportIMSubj", "SMS from <PhoneNumber>\r\nBcc: a@evil.test"},
             {"EmailGWIncomingReportIMTmpl", "From <PhoneNumber>:\\n<TextMessage>"}});
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SendReport(CEmailGWConfiguration::kReportIncomingMessage,
                     CMessageEndpoint(2, "ops@example.com", "Ops\r\nCc: b@evil.test"),
                     "\"Gate\r\nBcc: c@evil.test\" <gw@velumo.test>", "07700900123",
                     u"Grüße\nzwei Zeilen", 1, "", "");
  const auto mail = peer.WaitForMail(1);
  EXPECT_EQ(mail.to, (std::vector<std::string>{"ops@example.com"}));
  EXPECT_TRUE(Has(mail.content, "\r\nSubject: SMS from 07700900123  Bcc: a@evil.test\r\n"))
      << mail.content;
  EXPECT_FALSE(Has(mail.content, "\r\nBcc:")) << mail.content;
  EXPECT_FALSE(Has(mail.content, "\r\nCc:")) << mail.content;
  EXPECT_TRUE(Has(mail.content, "\r\n\r\nFrom 07700900123:\r\nGr=C3=BC=C3=9Fe\r\nzwei Zeilen"))
      << mail.content;
}

TEST_F(ReportMails, DisabledReportSendsNothing) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingReportMSGen", "0"}});
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SetRethrowOnFailure(true);
  reports.SendJobStatusReport(CEmailGWConfiguration::kReportMessageSent,
                              CMessageEndpoint(2, "jo@example.com", ""), "gw@velumo.test", "1",
                              u"t", 1, jsSent);
  reports.SendReport(CEmailGWConfiguration::kReportDelivered,
                     CMessageEndpoint(2, "jo@example.com", ""), "gw@velumo.test", "2", u"t", 1, "",
                     "");
  EXPECT_EQ(peer.WaitForMail(1).content.find("Phone Number: 2\r\n") != std::string::npos, true);
  EXPECT_EQ(peer.MailCount(), 1);
}

// The "sent" notification of the gateway's own SMS to a phone was mailed to ' ' (503).
TEST_F(ReportMails, AMessageWithoutAnAddressGetsNoReport) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port());
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SetRethrowOnFailure(true);
  for (const char* nobody : {"", " "}) {
    reports.SendJobStatusReport(CEmailGWConfiguration::kReportMessageSent,
                                CMessageEndpoint(2, nobody, ""), "gw@velumo.test", "1", u"t", 1,
                                jsSent);
  }
  reports.SendJobStatusReport(CEmailGWConfiguration::kReportMessageSent,
                              CMessageEndpoint(2, "jo@example.com", ""), "gw@velumo.test", "2",
                              u"t", 1, jsSent);
  EXPECT_EQ(peer.WaitForMail(1).to, std::vector<std::string>{"jo@example.com"});
  EXPECT_EQ(peer.MailCount(), 1);
}

TEST_F(ReportMails, SendFailureIsLoggedAndPassedOnOnlyWhenAsked) {
  int closedPort = 0;
  {
    testpeers::LoopbackServer server([](testpeers::PeerConnection&) {});
    closedPort = server.Port();
  }
  Configure(closedPort);
  platform::eventlog::testing::EventLogCapture events;
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  const CMessageEndpoint jo(2, "jo@example.com", "");
  reports.SendReport(CEmailGWConfiguration::kReportSubmissionError, jo, "gw@velumo.test",
                     "<Unknown>", u"", 0, "Destination number not found in email.",
                     "Unknown Error");
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(
      record->text.find("Function: CEmailReportGenerator::SendEmail (sending to 'jo@example.com')"),
      std::string::npos)
      << record->text;
  reports.SetRethrowOnFailure(true);
  EXPECT_ANY_THROW(reports.SendReport(CEmailGWConfiguration::kReportAccessRefused, jo,
                                      "gw@velumo.test", "<Unknown>", u"", 0, "", ""));
  EXPECT_TRUE(events.Next());
}

TEST_F(ReportMails, QueueTriesAgainThenDropsAndIsBounded) {
  testpeers::SmtpPeer peer;
  int closedPort = 0;
  {
    testpeers::LoopbackServer server([](testpeers::PeerConnection&) {});
    closedPort = server.Port();
  }
  Configure(closedPort);
  platform::eventlog::testing::EventLogCapture events;
  CReportMailQueue queue(m_config, ReportQueueOptions{1, 3, 300, Fast()});
  queue.Add({"jo@example.com", "gw@velumo.test", "s", u"first", nullptr});
  // The queue is full while the first report waits for its next attempt.
  queue.Add({"al@example.com", "gw@velumo.test", "s", u"second", nullptr});
  auto full = events.Next();
  ASSERT_TRUE(full);
  EXPECT_TRUE(
      Has(full->text,
          "Report e-mail to 'al@example.com' not sent: 1 report e-mails are waiting already"))
      << full->text;
  // The server comes back before the last attempt.
  Configure(peer.Port());
  EXPECT_EQ(peer.WaitForMail(1).to, std::vector<std::string>{"jo@example.com"});
  EXPECT_FALSE(events.Next(50));
  // A report that never goes is dropped after its attempts, with one record.
  Configure(closedPort);
  queue.Add({"ed@example.com", "gw@velumo.test", "s", u"third", nullptr});
  auto dropped = events.Next();
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(Has(dropped->text,
                  "Function: CEmailReportGenerator::SendEmail (sending to 'ed@example.com')"))
      << dropped->text;
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  // A stop drops what waits.
  queue.Add({"ed@example.com", "gw@velumo.test", "s", u"fourth", nullptr});
  queue.Stop();
  EXPECT_TRUE(Has(events.Next()->text, "1 report e-mail(s) were dropped while the report queue"));
  EXPECT_TRUE(Has(events.Next()->text,
                  "The gateway stopped: 1 report e-mail(s) could not be sent while the failure "
                  "lasted"));
  EXPECT_TRUE(Has(events.Next()->text, "1 report e-mail(s) not sent: the gateway stopped"));
}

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

// A relay that fails every report at its DATA: it answered 451, or it dropped the connection
// at the DATA command. Each report wrote its own error record, and each try sent the message
// twice (the built-in client after the mail layer: six DATA commands for three tries), naming
// a "Data Timeout" although the relay had closed (and, at DATA, said the message was handed
// over). Each try is one message; the failure is said once, and its end with the count of
// reports dropped.
struct FailingRelay {
  const char* name;
  // After the DATA command; false when it closed the connection.
  std::function<bool(testpeers::PeerConnection&)> atData;
  const char* said;  // in the failure's record
};
const FailingRelay kFailingRelays[] = {
    {"Answers451",
     [](testpeers::PeerConnection& c) {
       c.Write("451 4.3.0 Try again later\r\n");
       return true;
     },
     "451 4.3.0 Try again later"},
    {"ClosesAtData",
     [](testpeers::PeerConnection& c) {
       c.Close();
       return false;
     },
     "The connection to 127.0.0.1 ended before the message was handed over (the server closed "
     "the connection)"},
};
class ReportRelay : public ReportMails, public testing::WithParamInterface<FailingRelay> {};
TEST_P(ReportRelay, FailingEveryReportIsOneMessageATryAndSaidOnceWithTheCount) {
  std::atomic<int> data = 0;
  testpeers::LoopbackServer relay([&](testpeers::PeerConnection& c) {
    ServeRelay(
        c, [](const std::string&) { return std::string(); },
        [&](testpeers::PeerConnection& c) {
          ++data;
          return GetParam().atData(c);
        });
  });
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 10, Fast()});
  for (const char* to : {"jo@example.com", "al@example.com", "ed@example.com"})
    queue.Add({to, "gw@velumo.test", "s", u"report", nullptr});
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  EXPECT_EQ(data, 3 * 3);
  queue.Stop();
  const auto said = events.Drain(300);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(Has(said[0].text,
                  "Function: CEmailReportGenerator::SendEmail (sending to "
                  "'jo@example.com')"))
      << said[0].text;
  EXPECT_TRUE(Has(said[0].text, GetParam().said)) << said[0].text;
  EXPECT_FALSE(Has(said[0].text, "Data Timeout")) << said[0].text;
  EXPECT_TRUE(Has(said[1].text,
                  "The gateway stopped: 3 report e-mail(s) could not be sent while the failure "
                  "lasted"))
      << said[1].text;
}
INSTANTIATE_TEST_SUITE_P(Relays, ReportRelay, testing::ValuesIn(kFailingRelays),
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
  EmailTimeouts timeouts = Fast();
  timeouts.smtp.endMs = 1000;
  CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 10, timeouts});
  const std::vector<std::string> to = {"jo@example.com", "al@example.com", "ed@example.com"};
  for (const std::string& recipient : to)
    queue.Add({recipient, "gw@velumo.test", "Report " + recipient, u"report", nullptr});
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  queue.Stop();
  EXPECT_EQ(relay.Stored(), 3);
  const auto said = events.Drain(300);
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
  CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 10, Fast()});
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

// 305 mails with the report server stalled wrote 206 errors, one per report dropped from the
// full queue. The full queue is said once, and its end with the count of reports dropped.
TEST_F(ReportMails, AFullQueueIsSaidOnceAndItsEndWithTheCountOfReportsDropped) {
  testpeers::LoopbackServer stalled(
      [](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
  Configure(stalled.Port());
  platform::eventlog::testing::EventLogCapture events;
  ReportQueueOptions options{2, 3, 300, Fast()};
  options.fullQuietMs = 200;
  CReportMailQueue queue(m_config, options);
  for (int report = 0; report < 30; ++report)
    queue.Add(
        {"jo" + std::to_string(report) + "@example.com", "gw@velumo.test", "s", u"r", nullptr});
  const auto said = events.Drain(300);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].severity, 3);
  EXPECT_TRUE(Has(said[0].text, "Report e-mail to 'jo2@example.com' not sent")) << said[0].text;
  queue.Stop();
  const auto ended = events.Drain(300);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].severity, 6);
  EXPECT_THAT(ended[0].text,
              testing::MatchesRegex("Report e-mails are queued again: 28 report e-mail\\(s\\) were "
                                    "dropped while the report queue was full \\(for [0-9]+ s\\)"));
  EXPECT_TRUE(Has(ended[1].text, "2 report e-mail(s) not sent: the gateway stopped"));
}

// A relay that keeps to RFC 5322's 998 octets refused (554, three times, 30 s apart) the
// reports of a sender with a display name of 1,200 characters (the report's To), of a mail to
// a long name (its From) and with a long URL in the Subject, and the report was lost.
struct LongReport {
  const char* name;
  int32_t index;
  std::string recipientName;  // of jo@example.com
  std::string fromName;       // of gw@velumo.test
  std::string subject;        // the report's Subject template
  std::string text;           // the SMS text
};
void PrintTo(const LongReport& r, std::ostream* out) { *out << r.name; }
std::string JoSmiths() {
  std::string names = "Jo Smith";
  while (names.size() < 1200) names += " Jo Smith";
  return names;
}
const LongReport kLongReports[] = {
    {"SenderNameWithoutBlanks", CEmailGWConfiguration::kReportSendFailure, std::string(1200, 'A'),
     "", "Report: <PhoneNumber>", "Call me"},
    {"SenderNameWithBlanks", CEmailGWConfiguration::kReportSendFailure, JoSmiths(), "",
     "Report: <PhoneNumber>", "Call me"},
    {"SentReportOfSuchASender", CEmailGWConfiguration::kReportMessageSent,
     "\"Smith, Jo\" " + JoSmiths(), "", "Report: <PhoneNumber>", "Call me"},
    {"LongNameInFrom", CEmailGWConfiguration::kReportDelivered, "Jo", std::string(1200, 'G'),
     "Report: <PhoneNumber>", "Call me"},
    {"UrlInSubject", CEmailGWConfiguration::kReportDeliveryFailure, "Jo", "",
     "<PhoneNumber>: <TextMessage>",
     "See https://example.com/track?id=" + std::string(1191, '7') + " now"},
};
class StrictRelayReports : public ReportMails, public testing::WithParamInterface<LongReport> {};
TEST_P(StrictRelayReports, ArriveWithinTheLineLimits) {
  const LongReport& report = GetParam();
  testpeers::SmtpPeerOptions o;
  o.maxLineOctets = 998;
  testpeers::SmtpPeer relay(o);
  const std::string subjectKey = std::string(m_config.GetReportKey(report.index)) + "Subj";
  Configure(relay.Port(), {{subjectKey, report.subject}});
  CEmailReportGenerator reports(m_config, nullptr, Fast());
  reports.SetRethrowOnFailure(true);
  reports.SendJobStatusReport(report.index,
                              CMessageEndpoint(2, "jo@example.com", report.recipientName),
                              FormatEmailAddress("gw@velumo.test", report.fromName),
                              "+447700900123", NarrowToWide(report.text), 1, jsSent);
  const std::string content = relay.WaitForMail(1).content;
  EXPECT_EQ(forms::HeaderLineFaults(content), "");
  const auto read = forms::ReadLibraryHeaders(content);
  ASSERT_TRUE(read);
  // The recipient's name is cut to the report's bound, the sender's written whole.
  const std::string shown = TrimString(std::string(platform::text::FirstCharacters(
      report.recipientName, CEmailReportGenerator::kMaxRecipientName)));
  EXPECT_EQ(read->to, (std::vector<forms::Mailbox>{{shown, "jo@example.com"}}));
  EXPECT_EQ(read->from, (std::vector<forms::Mailbox>{{report.fromName, "gw@velumo.test"}}));
  EXPECT_EQ(read->subject, ReplaceAll(ReplaceAll(report.subject, "<PhoneNumber>", "+447700900123"),
                                      "<TextMessage>", report.text));
  EXPECT_EQ(relay.RefusedCount(), 0);
}
INSTANTIATE_TEST_SUITE_P(Reports, StrictRelayReports, testing::ValuesIn(kLongReports),
                         [](const auto& i) { return std::string(i.param.name); });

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
  const auto accept = [](testpeers::PeerConnection& c) {
    c.Write("354 go ahead\r\n");
    for (std::string line; !(line = c.ReadLine()).empty() && line != ".\r\n";) {
    }
    c.Write("250 Queued\r\n");
    return true;
  };
  testpeers::LoopbackServer relay(
      [&](testpeers::PeerConnection& c) { ServeRelay(c, rcpt, accept); });
  Configure(relay.Port());
  platform::eventlog::testing::EventLogCapture events;
  // A minute between tries: the reports behind must not wait for it.
  CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 60000, Fast()});
  for (const char* to : {"refused@example.com", "later@example.com", "jo@example.com"})
    queue.Add({to, "gw@velumo.test", "s", u"report", nullptr});
  // Waiting for the refused one's next try, the queue would stand still: half that time.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 1; },
                                              std::chrono::seconds(30)))
      << "the reports behind a refused one were not sent in time";
  auto refused = events.Next();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(Has(refused->text,
                  "Function: CEmailReportGenerator::SendEmail (sending to 'refused@example.com')"))
      << refused->text;
  EXPECT_TRUE(Has(refused->text, "554 5.7.1 Relaying denied")) << refused->text;
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(recipients, (std::vector<std::string>{"refused@example.com", "later@example.com",
                                                    "jo@example.com"}));
  }
  queue.Stop();
  const auto said = events.Drain(300);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(Has(said[0].text, "Report e-mails are sent again: 1 report e-mail(s)"))
      << said[0].text;
  EXPECT_TRUE(Has(said[1].text, "1 report e-mail(s) not sent: the gateway stopped"))
      << said[1].text;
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
    CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 60000, Fast()});
    queue.Add({"jo@example.com", "gw@velumo.test", "s", u"report", nullptr});
    auto record = events.Next(60000);
    ASSERT_TRUE(record);
    EXPECT_TRUE(Has(record->text, said)) << record->text;
  }
  events.Drain(300);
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
  CReportMailQueue queue(m_config, ReportQueueOptions{10, 3, 10, Fast()});
  queue.Add({"Jo <foo>", "gw@velumo.test", "s", u"report", nullptr});
  auto record = events.Next(60000);
  ASSERT_TRUE(record);
  EXPECT_TRUE(
      Has(record->text, "Function: CEmailReportGenerator::SendEmail (sending to 'Jo <foo>')"))
      << record->text;
  EXPECT_TRUE(Has(record->text, "'foo' cannot be written as an SMTP path: it has no domain"))
      << record->text;
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return queue.Pending() == 0; }));
  queue.Stop();
  EXPECT_TRUE(events.Drain(300).empty());
  EXPECT_EQ(relay.AcceptedCount(), 0);
}

TEST(CEmailReportGenerator, JobStatusTexts) {
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsPending), "Message pending");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsSent), "Message sent");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsErrNumberInvalid),
            "Message not sent, Invalid Number");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsErrNetworkFailure),
            "Message not sent, Failure reported by phone network");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsErrPhoneCommsError),
            "Message not sent, Error communicating with handset");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsErrTimeout),
            "Message not sent, timeout occured (use Queued mode to prevent this)");
  EXPECT_EQ(CEmailReportGenerator::JobStatusText(jsDeliveryFailed), "Message delivery failed");
  for (int32_t other : {1, 6, 8, 9, 11, -1}) {
    EXPECT_EQ(CEmailReportGenerator::JobStatusText(other),
              "Message not sent, Internal error occured (see EventLog)")
        << other;
  }
}

}  // namespace
