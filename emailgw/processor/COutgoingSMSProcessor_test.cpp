// E-mail to SMS: what an e-mail becomes (numbers, handset, text, Unicode), the reports to the
// sender, and the worker's state while no client object can be made.
#include "emailgw/processor/COutgoingSMSProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CPop3ProtocolConnector.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/processor/FakeEmailGWClient.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "platform/registry/TestStore.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace ts = platform::registry::testsupport;
using Values = std::vector<std::pair<std::string, std::string>>;

std::string Mail(const std::string& headers, const std::string& body = "Call me") {
  return "From: \"Jo Smith\" <jo@sender.example>\r\n" + headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
         body;
}

}  // namespace
void PrintTo(const FakeSent& s, std::ostream* os) {
  *os << "{" << s.number << ", \"" << s.text << "\", " << s.sourceId << ", " << s.sourceName
      << ", unicode " << s.unicode << ", handset " << s.handset << "}";
}
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OutgoingProcessor : public ts::TempStore {
 protected:
  void Configure(int smtpPort, const Values& values) {
    m_config.Load();
    const Values base = {{"EmailGWSmtpServer", "127.0.0.1"},
                         {"EmailGWSmtpServerPort", std::to_string(smtpPort)},
                         {"EmailGWEmailAddr", "sms@gw.example"},
                         {"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
                         {"EmailGWOutgoingSendUnicodeAsRequired", "1"},
                         {"EmailGWOutgoingExtractNumberFromToField", "1"},
                         {"EmailGWOutgoingExtractNumberFromCCAddr", "1"}};
    for (const auto& [name, value] : base) m_config.SetParameter(m_config.GetKey(), name, value);
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
    m_access.Load(m_config);
    // Slot 2 sends.
    std::string errorText;
    CConfigVelumoTransport slot(errorText);
    slot.SetEnabled(true);
    slot.SetOutgoing(true);
    slot.Save(2);
  }
  // Read by connector threads.
  void SetReady(bool ready) {
    std::lock_guard l(m_state->lock);
    m_state->ready = ready;
  }
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  std::shared_ptr<FakeClientState> m_state = std::make_shared<FakeClientState>();
  COutgoingSMSProcessor m_processor{m_config, m_clientConfig, m_access,
                                    FakeEmailGWClient::Factory(m_state)};
};

struct Case {
  const char* name;
  Values config;
  std::string rcptTo;
  std::string mail;
  std::vector<FakeSent> sent;
};

const Values kFromTo = {{"EmailGWOutgoingExtractNumberFromToAddr", "1"}};
const Values kFromSubject = {{"EmailGWOutgoingExtractNumberFromToAddr", "0"}};
const std::string kJo = "jo@sender.example";

FakeSent Sms(std::string number, std::string text = "Call me", int32_t handset = 0,
             bool unicode = false) {
  return {std::move(number), std::move(text), kJo, "Jo Smith", unicode, handset};
}

TEST_F(OutgoingProcessor, EmailBecomesTheRightSms) {
  testpeers::SmtpPeer peer;
  const std::vector<Case> cases = {
      {"To addresses, the second with a name; CC repeats one and adds one",
       kFromTo,
       "",
       Mail("To: 447700900001@gw.example, \"Al\" <447700900002@gw.example>\r\n"
            "Cc: 447700900001@gw.example, 447700900003@gw.example\r\nSubject: hi\r\n"),
       {Sms("447700900001"), Sms("447700900002"), Sms("447700900003")}},
      {"SMTP recipients add their numbers",
       kFromTo,
       "447700900004@gw.example",
       Mail("To: 447700900001@gw.example\r\nSubject: hi\r\n"),
       {Sms("447700900001"), Sms("447700900004")}},
      {"a local part with letters is no number",
       kFromTo,
       "",
       Mail("To: sales1@gw.example, 447700900001@gw.example\r\nSubject: hi\r\n"),
       {Sms("447700900001")}},
      {"Subject parameters: two numbers through handset 2",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: To:447700900001,447700900002;Transport:2\r\n"),
       {Sms("447700900001", "Call me", 2), Sms("447700900002", "Call me", 2)}},
      // Went to 44 and 447700, and only the first number, and only the number before a fold.
      {"numbers written with blanks, a list and a folded Subject",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: To: +44 7700 900406, 07700\r\n 900405;"
            "Transport:2\r\n"),
       {Sms("447700900406", "Call me", 2), Sms("07700900405", "Call me", 2)}},
      // Both were refused as "no number".
      {"blanks after the parameter's colon",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: To: 07700900201\r\n"),
       {Sms("07700900201")}},
      {"one number among words",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: SMS for +44 7700 900202, call 3pm\r\n"),
       {Sms("447700900202")}},
      {"the whole Subject is the list; a Transport that is no number is handset 0",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n"),
       {Sms("447700900001")}},
      {"fixed numbers whatever the addresses",
       {{"EmailGWOutgoingFixedNumberRouting", "1"}, {"EmailGWOutgoingFixedNumber", "111;222"}},
       "",
       Mail("To: 447700900001@gw.example\r\nSubject: Transport:x\r\n"),
       {Sms("111"), Sms("222")}},
      {"a cent sign needs Unicode",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n", "5\xC2\xA2 [ok]"),
       {Sms("447700900001", "5\xC2\xA2 [ok]", 0, true)}},
      {"Unicode off: plain text all the same",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSendUnicodeAsRequired", "0"}},
       "",
       Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n", "\xE2\x82\xAC and \xCE\xA9"),
       {Sms("447700900001", "\xE2\x82\xAC and \xCE\xA9")}},
      // The Subject became "??????": only the body decided on Unicode.
      {"a Subject the template shows decides on Unicode too",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "1"},
        {"EmailGWOutgoingSMSTemplate", "<EmailSubject>:<EmailBody>"}},
       "",
       Mail("To: 447700900001@gw.example\r\nSubject: "
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n",
            "ok"),
       {Sms("447700900001", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82:ok", 0, true)}},
      // The body read "caf\uFFFD" and went as Unicode, with its line breaks at the end.
      {"an undeclared 8-bit body is Windows-1252 and loses its trailing line breaks",
       kFromSubject,
       "",
       "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms@gw.example\r\nSubject: "
       "447700900001\r\n\r\n"
       "caf\xE9 \x80 5\r\n \r\n\r\n",
       {Sms("447700900001", "caf\xC3\xA9 \xE2\x82\xAC 5")}},
      // The tag took the first address anywhere in From: the display name's.
      {"the sender shown is the address, never a name that looks like one",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>"}},
       "",
       "From: \"ceo@bank.example\" <attacker@evil.example>\r\nTo: sms@gw.example\r\nSubject: "
       "1\r\n\r\nx",
       {{"1", "attacker@evil.example", "attacker@evil.example", "ceo@bank.example", false, 0}}},
      // Went out as the forwarded mails' raw MIME, headers and all.
      {"a forward of a forward is the innermost mail's text",
       kFromTo,
       "",
       emailgw::testing::ForwardedMail(2, "447700900001@gw.example", "inner text"),
       {{"447700900001", "inner text", "f@example.com", "", false, 0}}},
      {"a forward under the own text is that text",
       kFromTo,
       "",
       emailgw::testing::ForwardedMail(2000, "447700900001@gw.example", "inner", "my words"),
       {{"447700900001", "my words", "f@example.com", "", false, 0}}},
      {"the template fills in the sender and the subject",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>:<EmailSubject:3>:<EmailBody>"}},
       "",
       Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n", "[ok]"),
       {Sms("447700900001", "jo@sender.example:447:[ok]")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(peer.Port(), c.config);
    {
      std::lock_guard l(m_state->lock);
      m_state->sent.clear();
    }
    EXPECT_TRUE(m_processor.ReceiveMessage(c.rcptTo, c.mail));
    EXPECT_EQ(m_state->Sent(), c.sent);
    // Reset what the case changed.
    m_config.SetParameter(m_config.GetKey(), "EmailGWOutgoingFixedNumberRouting", "0");
  }
  // No report was queued either.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.MailCount(), 0);
}

TEST_F(OutgoingProcessor, NoNumberAndRefusedSenderGetTheirReports) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
                          {"EmailGWOutgoingReportSEResSubject", "Put the number in the Subject"}});
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: call me back\r\n")));
  const auto noNumber = peer.WaitForMail(1);
  EXPECT_EQ(noNumber.to, std::vector<std::string>{kJo});
  EXPECT_TRUE(Has(noNumber.content, "Put the number in the Subject")) << noNumber.content;
  // Two numbers among words are no number either, nor a To value that is no number.
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", Mail("To: sms@gw.example\r\nSubject: 2 calls from 0770 900203\r\n")));
  EXPECT_EQ(peer.WaitForMail(2).to, std::vector<std::string>{kJo});
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: To: 07700 900405x\r\n")));
  EXPECT_EQ(peer.WaitForMail(3).to, std::vector<std::string>{kJo});

  Configure(peer.Port(), {{"EmailGWAccessControlMode", "1"},
                          {"EmailGWAccessControlAllowedUsers", "boss@sender.example"}});
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n")));
  EXPECT_EQ(peer.WaitForMail(4).to, std::vector<std::string>{kJo});
  // A From of several addresses passed as its last one: every one must pass.
  EXPECT_TRUE(m_processor.ReceiveMessage("",
                                         "From: eve@evil.example, boss@sender.example\r\nTo: "
                                         "sms@gw.example\r\nSubject: 447700900001\r\n\r\nx"));
  EXPECT_EQ(peer.WaitForMail(5).to, std::vector<std::string>{"eve@evil.example"});
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", "From: boss@sender.example\r\nTo: sms@gw.example\r\nSubject: 447700900001\r\n\r\nx"));
  EXPECT_EQ(m_state->Sent().size(), 1u);
}

// "To: 07700900430; 0770 9004O1" sent to the first number and said nothing of the rest.
TEST_F(OutgoingProcessor, APartOfTheSubjectListThatIsNoNumberIsNamedInReport5) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "",
      Mail("To: sms@gw.example\r\nSubject: To: 07700900430; 0770 9004O1 and 07700 900432x\r\n")));
  EXPECT_EQ(m_state->Sent(), (std::vector<FakeSent>{Sms("07700900430")}));
  const auto report = peer.WaitForMail(1);
  EXPECT_EQ(report.to, std::vector<std::string>{kJo});
  EXPECT_TRUE(Has(report.content,
                  "No text message was sent to \"0770 9004O1\", \"07700 "
                  "900432x\": they cannot be read as phone numbers."))
      << report.content;
  // Nothing readable: the same report, naming it, and no SMS.
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", Mail("To: sms@gw.example\r\nSubject: To: 07700900403 07700900404\r\n")));
  EXPECT_TRUE(Has(peer.WaitForMail(2).content,
                  "No text message was sent to \"07700900403 07700900404\": it cannot be read as "
                  "a phone number."));
  EXPECT_EQ(m_state->Sent().size(), 1u);
}

TEST_F(OutgoingProcessor, GatewayAddressTestPassesOnlyTheBareAddress) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(),
            {{"EmailGWPop3MatchGWAddr", "1"}, {"EmailGWOutgoingExtractNumberFromToAddr", "0"}});
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To:  SMS@GW.example \r\nSubject: 447700900001\r\n")));
  EXPECT_FALSE(m_processor.ReceiveMessage(
      "", Mail("To: \"Gateway\" <sms@gw.example>\r\nSubject: 447700900002\r\n")));
  ASSERT_EQ(m_state->Sent().size(), 1u);
  EXPECT_EQ(m_state->Sent()[0].number, "447700900001");
}

// The mail was answered as handled while the server was down or a send failed: lost, as
// "250 OK" (or DELE) without an SMS.
TEST_F(OutgoingProcessor, MailIsNotTakenWhileItsSmsCannotGoAndIsSentOnceLater) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  const std::string mail = Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n");
  SetReady(false);
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  EXPECT_TRUE(m_state->Sent().empty());
  SetReady(true);
  m_state->failSend = true;
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  // The send of 2 fails after 1 went: the next attempt sends 2 and 3 only.
  m_state->failSend = false;
  m_state->refuse["2"] = E_FAIL;
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  m_state->refuse.clear();
  EXPECT_TRUE(m_processor.ReceiveMessage("", mail));
  std::vector<std::string> numbers;
  for (const FakeSent& sent : m_state->Sent()) numbers.push_back(sent.number);
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
  // Another mail to the same numbers is a mail of its own.
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n", "Again")));
  EXPECT_EQ(m_state->Sent().size(), 6u);
  EXPECT_EQ(peer.MailCount(), 0);
}

// A Subject naming a transport that does not exist or does not send got "250" and no SMS (in
// queued mode a row that waited for ever); a number the server refused was dropped silently.
TEST_F(OutgoingProcessor, MailThatCanNeverBecomeAnSmsGetsItsReportAndIsTaken) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  std::string errorText;
  CConfigVelumoTransport slot(errorText);
  slot.SetEnabled(true);
  slot.SetOutgoing(false);
  slot.Save(5);
  m_state->refuse["666"] = E_INVALIDARG;
  struct Refusal {
    std::string subject;
    std::string report;  // in the report's body
  };
  const std::vector<Refusal> refusals = {
      {"To:1;Transport:9", "Transport 9 does not exist"},
      {"To:1;Transport:-1", "Transport -1 does not exist"},
      {"To:1;Transport:5", "Transport 5 is not enabled for sending."},
      {"To:1;Transport:3", "Transport 3 is not enabled for sending."},
      {"To:666,7;Transport:2", "send refused: 666"},
  };
  int reports = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.subject);
    EXPECT_TRUE(m_processor.ReceiveMessage(
        "", Mail("To: sms@gw.example\r\nSubject: " + r.subject + "\r\n")));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{kJo});
    EXPECT_TRUE(Has(report.content, r.report)) << report.content;
  }
  // Only the number the server took was sent, through the enabled slot.
  EXPECT_EQ(m_state->Sent(), std::vector<FakeSent>{Sms("7", "Call me", 2)});
}

// A message the queue table refuses for its values (SQLSTATE class 22) can never be stored:
// its sender gets the report once and the mail is taken. Any other database failure may pass
// (a link, a missing table or right, a deadlock, a lock): the mail is not taken, and none can
// be now (a POP3 outage counted each one as a failure of its mail and set mails aside). Only a
// constraint on the values (class 23) is the mail's own failure.
// A mail whose text was only blanks went out as an SMS of one blank; one of no-break, em or
// ideographic spaces as a blank Unicode SMS; an HTML-only mail showing nothing as its markup.
TEST_F(OutgoingProcessor, AMailWithoutTextGetsItsReportAndNoSms) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  int reports = 0;
  const auto mailOf = [](const std::string& type, const std::string& body) {
    return "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms@gw.example\r\nSubject: 1\r\n"
           "MIME-Version: 1.0\r\nContent-Type: " +
           type + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body;
  };
  const char* const kPlain = "text/plain; charset=utf-8";
  for (const std::string& mail :
       {mailOf(kPlain, ""), mailOf(kPlain, " "), mailOf(kPlain, " \t\r\n \r\n"),
        mailOf(kPlain, "\u00A0\u00A0\r\n"), mailOf(kPlain, "\u2003\u2002 \u3000"),
        mailOf(kPlain, "\u200B\uFEFF"), mailOf("text/plain; charset=iso-8859-1", "\xA0\xA0"),
        mailOf("text/html", "<p>&nbsp;</p>"),
        mailOf("text/html", "<html><body>&emsp;<br><!-- nothing --></body></html>")}) {
    SCOPED_TRACE(mail);
    EXPECT_TRUE(m_processor.ReceiveMessage("", mail));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{kJo});
    EXPECT_TRUE(Has(report.content, "No text message was sent: the email holds no text to send."))
        << report.content;
  }
  EXPECT_TRUE(m_state->Sent().empty());
}

// An empty text/plain beside an HTML part with words sent nothing and told the sender the mail
// held no text; trailing no-break spaces made a text Unicode.
TEST_F(OutgoingProcessor, TheHtmlTextStandsInForAnEmptyPlainOne) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "",
      "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms@gw.example\r\nSubject: 1\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\n\r\n--a\r\nContent-Type: text/html; "
      "charset=utf-8\r\n\r\n<p>Call&nbsp;me <b>now</b>\u00A0\u00A0</p>\r\n--a--\r\n"));
  EXPECT_EQ(m_state->Sent(), std::vector<FakeSent>{Sms("1", "Call me now")});
}

// A To of half a million numbers held 130 MB and sent for minutes; a CC as long was compared
// number by number with the To. At most 1000 numbers are read from one e-mail: one naming more
// gets the report and no SMS, wherever it names them.
TEST_F(OutgoingProcessor, AMailNamingMoreThanAThousandNumbersGetsItsReportAndNoSms) {
  testpeers::SmtpPeer peer;
  const auto numbers = [](int count, const char* domain) {
    std::string list;
    for (int n = 0; n < count; ++n)
      list += (n ? ", 447700" : "447700") + std::to_string(100000 + n) + domain;
    return list;
  };
  struct Many {
    const char* name;
    Values config;
    std::string headers;
  };
  const std::vector<Many> cases = {
      {"To", kFromTo, "To: " + numbers(1001, "@gw.example") + "\r\nSubject: hi\r\n"},
      {"CC", kFromTo,
       "To: 447700900001@gw.example\r\nCc: " + numbers(1001, "@gw.example") +
           "\r\nSubject: hi\r\n"},
      {"To and CC together", kFromTo,
       "To: " + numbers(600, "@gw.example") + "\r\nCc: 447700900001@gw.example, " +
           numbers(1000, "@gw.example").substr(600 * 21) + "\r\nSubject: hi\r\n"},
      {"Subject", kFromSubject, "To: sms@gw.example\r\nSubject: " + numbers(1001, "") + "\r\n"},
      {"Subject's To:", kFromSubject,
       "To: sms@gw.example\r\nSubject: To: " + numbers(1001, "") + "\r\n"},
  };
  int reports = 0;
  for (const Many& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(peer.Port(), c.config);
    EXPECT_TRUE(m_processor.ReceiveMessage("", Mail(c.headers)));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_TRUE(Has(report.content,
                    "No text message was sent: the email names more than 1000 phone numbers."))
        << report.content;
  }
  EXPECT_TRUE(m_state->Sent().empty());
  // A thousand are sent.
  Configure(peer.Port(), kFromSubject);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", Mail("To: sms@gw.example\r\nSubject: " + numbers(1000, "") + "\r\n")));
  EXPECT_EQ(m_state->Sent().size(), 1000u);
}

TEST_F(OutgoingProcessor, OnlyADatabaseRefusalOfTheValuesTakesTheMailWithItsReport) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  struct Refusal {
    std::string sqlState;
    std::string report;     // in the report's body; empty: not taken
    bool mailsOwn = false;  // not taken: the mail's own failure, or none can be taken now
    // None can be taken now, as far as the class tells: it names no kind (the connector
    // tells by the mails behind).
    bool unclassified = false;
  };
  const std::vector<Refusal> refusals = {
      {"22001", "The text or the sender of the message is too long for the message queue."},
      {"22021", "The text or the sender of the message holds data the message queue cannot store."},
      {"08S01", ""},
      {"08001", ""},
      {"42P01", "", false, true},
      {"42501", "", false, true},
      {"40001", ""},
      {"57P01", ""},
      {"HYT00", ""},
      {"HY000", "", false, true},
      {"P0001", "", false, true},
      {"", ""},
      {"23505", "", true},
  };
  int reports = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.sqlState);
    m_state->databaseRefuse = {{"2", r.sqlState}};
    const size_t before = m_state->Sent().size();
    const std::string mail = Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n", "Text " + r.sqlState);
    if (r.report.empty()) {
      try {
        m_processor.ReceiveMessage("", mail);
        ADD_FAILURE() << "taken";
      } catch (const EmailReceiverUnavailable& e) {
        EXPECT_FALSE(r.mailsOwn);
        EXPECT_EQ(e.Unclassified(), r.unclassified);
      } catch (...) {
        EXPECT_TRUE(r.mailsOwn);
      }
      continue;
    }
    EXPECT_TRUE(m_processor.ReceiveMessage("", mail));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{kJo});
    EXPECT_TRUE(Has(report.content, r.report)) << report.content;
    // 1 went; 2 was refused and 3 would carry the same values.
    ASSERT_EQ(m_state->Sent().size(), before + 1);
    EXPECT_EQ(m_state->Sent().back().number, "1");
  }
  EXPECT_EQ(peer.MailCount(), reports);
}

// The same through both connectors: 451 from the listener, the mail left in the mailbox.
TEST_F(OutgoingProcessor, WhileTheServerIsDownListenerAnswers451AndMailboxKeepsTheMail) {
  testpeers::SmtpPeer peer;
  const int port = testpeers::UnusedLoopbackPort();
  emailgw::testpeers::Pop3Peer mailbox;
  Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "1"},
                          {"EmailGWOutgoingSMTPListeningPort", std::to_string(port)},
                          {"EmailGWPop3Server", "127.0.0.1"},
                          {"EmailGWPop3ServerPort", std::to_string(mailbox.Port())},
                          {"EmailGWPop3Username", mailbox.User()},
                          {"EmailGWPop3Password", mailbox.Password()},
                          {"EmailGWPop3PollPeriod", "50"}});
  SetReady(false);
  const auto swaks = [&] {
    testpeers::ChildProcess run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port",
                                 std::to_string(port), "--from", kJo, "--to",
                                 "447700900001@gw.example", "--body", "Call me"});
    std::string output;
    for (std::string line; !(line = run.ReadLine(30000)).empty();) output += line + "\n";
    run.Wait();
    return output;
  };
  {
    CSmtpProtocolConnector listener(m_config);
    listener.SetEmailReceiver(&m_processor);
    listener.StartIncoming();
    EXPECT_TRUE(Has(swaks(), "<** 451 ")) << "not refused for now";
    SetReady(true);
    EXPECT_TRUE(Has(swaks(), "<-  250 ")) << "not taken";
  }
  EXPECT_EQ(m_state->Sent().size(), 1u);

  SetReady(false);
  mailbox.AddMail(Mail("To: 447700900002@gw.example\r\nSubject: hi\r\n"));
  CPop3ProtocolConnector poller(m_config,
                                Pop3ConnectorTimings{50, 20000, {5000, 5000, 5000, 5000}});
  poller.SetEmailReceiver(&m_processor);
  poller.StartIncoming();
  const auto waitFor = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return poller.GetStateMessage() == "Internal Error"; }));
  EXPECT_EQ(mailbox.Mailbox().size(), 1u);
  SetReady(true);
  EXPECT_TRUE(waitFor([&] { return mailbox.Mailbox().empty(); }));
  ASSERT_EQ(m_state->Sent().size(), 2u);
  EXPECT_EQ(m_state->Sent()[1].number, "447700900002");
}

TEST_F(OutgoingProcessor, WorkerShowsFailureWhileNoClientObjectCanBeMade) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingEnabled", "1"},
                          {"EmailGWOutgoingProtocol", "SMTP"},
                          {"EmailGWOutgoingSMTPListeningPort", "0"}});
  m_state->failCreate = true;
  OutgoingProcessorTimings timings;
  timings.passWaitMs = 50;
  COutgoingSMSProcessor worker(m_config, m_clientConfig, m_access,
                               FakeEmailGWClient::Factory(m_state), timings);
  EXPECT_EQ(worker.GetStateMessage(), "Stopped");
  worker.Start();
  const auto waitFor = [&](EnumEngineStatus status) {
    for (int i = 0; i < 500 && worker.GetStatus() != status; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return worker.GetStatus();
  };
  EXPECT_EQ(waitFor(esFailure), esFailure);
  EXPECT_EQ(worker.GetStateMessage(), "Internal Error");
  {
    std::lock_guard l(m_state->lock);
    m_state->failCreate = false;
  }
  EXPECT_NE(waitFor(esRunning), esFailure);
}

// Reports went out inside the handling of their mail, under the connector's lock: a silent
// report server held every later mail for the mail clients' time-outs (its sender gave up,
// and its SMS still went: sent twice once the sender tried again).
TEST_F(OutgoingProcessor, ASilentReportServerHoldsUpNoMail) {
  testpeers::LoopbackServer silent([](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
  Configure(silent.Port(), kFromSubject);
  OutgoingProcessorTimings timings;
  timings.mail = {30000, 30000, {30000, 30000, 30000, 30000}};
  const auto start = std::chrono::steady_clock::now();
  {
    COutgoingSMSProcessor processor(m_config, m_clientConfig, m_access,
                                    FakeEmailGWClient::Factory(m_state), timings);
    // No number: its report goes to the silent server.
    EXPECT_TRUE(
        processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: call me back\r\n")));
    EXPECT_TRUE(
        processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n")));
    EXPECT_EQ(m_state->Sent().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 1000 && silent.AcceptedCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(silent.AcceptedCount(), 1);
  }
  // The stop ended the report's wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(OutgoingProcessor, LoggingSwitchDoesNotWaitForAReportInProgress) {
  // Greets only once the test lets it, then takes every mail.
  std::promise<void> go;
  const std::shared_future<void> greet = go.get_future().share();
  std::atomic<int> delivered{0};
  testpeers::LoopbackServer server([&](testpeers::PeerConnection& c) {
    greet.wait();
    c.Write("220 ready\r\n");
    bool inData = false;
    for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
      if (inData) {
        if (line == ".\r\n") {
          inData = false;
          ++delivered;
          c.Write("250 ok\r\n");
        }
      } else if (line.rfind("DATA", 0) == 0) {
        inData = true;
        c.Write("354 go on\r\n");
      } else if (line.rfind("QUIT", 0) == 0) {
        c.Write("221 bye\r\n");
        return;
      } else {
        c.Write("250 ok\r\n");
      }
    }
  });
  Configure(server.Port(), {{"EmailGWAccessControlMode", "1"},
                            {"EmailGWAccessControlAllowedUsers", "boss@sender.example"}});
  OutgoingProcessorTimings timings;
  timings.mail = {3000, 5000, {3000, 5000, 3000, 3000}};
  COutgoingSMSProcessor processor(m_config, m_clientConfig, m_access,
                                  FakeEmailGWClient::Factory(m_state), timings);
  processor.SetLogging(true, testing::TempDir() + "/outgoing_logging_switch.log");
  // A refused sender: the report to it waits for the server's greeting.
  std::thread receive([&] {
    processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n"));
  });
  for (int i = 0; i < 1000 && server.AcceptedCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.AcceptedCount(), 1);
  // The worker's logging switch while the report is under way; waiting for the report here
  // would let it time out before the server greets.
  processor.SetLogging(false, "");
  go.set_value();
  receive.join();
  for (int i = 0; i < 500 && delivered.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
