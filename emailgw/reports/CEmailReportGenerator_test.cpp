#include "emailgw/reports/CEmailReportGenerator.h"

#include <gtest/gtest.h>

#include "emailgw/reports/ReportMailsFixture.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "engine/EngineTypes.h"
#include "foundation/util/StringUtils.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/mail/testing/HeaderForms.h"
#include "platform/text/Utf8.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace forms = platform::mail::testing;
using namespace report_mails_test;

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
