// E-mail to SMS: what an e-mail becomes (numbers, handset, text, Unicode) and the reports to
// its sender.
#include "emailgw/processor/COutgoingSMSProcessor.h"

#include <gtest/gtest.h>

#include "emailgw/processor/OutgoingProcessorFixture.h"
#include "gsm/pdu/SubmitParts.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/mail/MailParser.h"

namespace {

using namespace outgoing_processor_test;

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
       "447700900004@gw.example, 447700900005@gw.example",
       Mail("To: 447700900001@gw.example\r\nSubject: hi\r\n"),
       {Sms("447700900001"), Sms("447700900004"), Sms("447700900005")}},
      // Split at commas, a group without them gave its last member only when the own parser read
      // the To (here: the mail library finds no text part).
      {"a To group's members, read as the mail library reads them",
       kFromTo,
       "",
       "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms: <447700900001@gw.example> "
       "<447700900002@gw.example>;\r\nSubject: hi\r\nContent-Type: text/x-note\r\n\r\n"
       "Call me",
       {Sms("447700900001"), Sms("447700900002")}},
      // Found no number: the hand reader took no quoted local part.
      {"a quoted local part's number, in To and in the envelope",
       kFromTo,
       "\"+44 7700 900002\"@gw.example",
       Mail("To: \"+44 7700 900001\"@gw.example\r\nSubject: hi\r\n"),
       {Sms("447700900001"), Sms("447700900002")}},
      // One SMS to the 22-digit number the digits made, failed five times.
      {"a local part holding two numbers is two numbers, in To and in the envelope",
       kFromTo,
       "\"07700900022;07700900023\"@gw.example",
       Mail("To: \"07700900020;07700900021\"@gw.example, "
            "\"0770 090 0024, 0770 090 0025\"@gw.example\r\nSubject: hi\r\n"),
       {Sms("07700900020"), Sms("07700900021"), Sms("07700900024"), Sms("07700900025"),
        Sms("07700900022"), Sms("07700900023")}},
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
      // Read as no number and handset 0: the parameters after a no-break space, a number's
      // groups apart by a no-break space and an en dash, a direction mark around it, fullwidth
      // digits.
      {"blanks, dashes, digits and marks as Unicode says",
       kFromSubject,
       "",
       Mail("To: sms@gw.example\r\nSubject: =?UTF-8?Q?SMS=C2=A0To:=E2=80=8E+44=C2=A07700"
            "=E2=80=93900406=E2=80=8E,_=EF=BC=90=EF=BC=97=EF=BC=97=EF=BC=90=EF=BC=90=EF=BC=99"
            "=EF=BC=90=EF=BC=90=EF=BC=94=EF=BC=90=EF=BC=95=C2=A0Transport:=EF=BC=92?=\r\n"),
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
      // The library's reading was written as "CORP\\jsmith <js@example.com>", which reads as no
      // mailbox: no sender, and the SMS showed that text.
      {"a DOMAIN\\user name keeps its sender",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>"}},
       "",
       "From: \"CORP\\\\jsmith\" <js@example.com>\r\nTo: sms@gw.example\r\nSubject: 1\r\n\r\nx",
       {{"1", "js@example.com", "js@example.com", "CORP\\jsmith", false, 0}}},
      {"commas and '@' in a quoted name, a comment as the name, a group",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>"}},
       "",
       "From: Staff: \"Smith, Jo @ HQ\" <jo@example.com>;, bo@example.com (Bo \\(B\\))\r\n"
       "To: sms@gw.example\r\nSubject: 1\r\n\r\nx",
       {{"1", "jo@example.com", "jo@example.com", "Smith, Jo @ HQ", false, 0}}},
      // Stored with the sender "=?utf-8?B?YWI=?=": the joined words read as a local part.
      {"encoded-words without an address are no sender",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>:<EmailBody>"}},
       "",
       "From: =?utf-8?q?a?= =?utf-8?q?b?=\r\nTo: sms@gw.example\r\nSubject: 1\r\n\r\nx",
       {{"1", ":x", "", "", false, 0}}},
      {"an encoded-word alone is a name, no sender",
       {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
        {"EmailGWOutgoingSMSTemplate", "<EmailFrom>:<EmailBody>"}},
       "",
       "From: =?utf-8?q?J=C3=B6?=\r\nTo: sms@gw.example\r\nSubject: 1\r\n\r\nx",
       {{"1", "J\xC3\xB6:x", "", "", false, 0}}},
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

// A bounce of a report came back to the number at the gateway's domain: a 2-part SMS of the
// bounce went to the phone, and a report to MAILER-DAEMON. And a sender without a domain in From
// got no report although its envelope named one. RFC 3834: a mail system's notification (null
// reverse path, a delivery status notification) becomes no SMS and is not answered; a mail a
// program sent is not answered; a report goes to the From's mailbox, else to the envelope's
// reverse path (the Return-Path the listener or the mailbox put in front).
TEST_F(OutgoingProcessor, NotificationsAreSetAsideAndReportsFollowRfc3834) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromTo);
  platform::eventlog::testing::EventLogCapture events;
  const std::string dsnType =
      "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nDelivery to jo@sender.example failed\r\n--b--\r\n";
  struct OriginCase {
    const char* name;
    std::string mail;
    std::vector<FakeSent> sent;
    bool setAside;
  };
  const OriginCase cases[] = {
      {"a bounce: the null reverse path",
       "Return-Path: <>\r\nFrom: MAILER-DAEMON@relay.example\r\nTo: 447700900001@gw.example\r\n"
       "Subject: Undelivered Mail Returned to Sender\r\n\r\nThis is the mail system.\r\n",
       {},
       true},
      {"a delivery status notification fetched without a Return-Path",
       "From: postmaster@relay.example\r\nTo: 447700900001@gw.example\r\nSubject: failed\r\n" +
           dsnType,
       {},
       true},
      {"a program's mail without a number gets no report",
       Mail("Return-Path: <jo@sender.example>\r\nAuto-Submitted: auto-replied\r\n"
            "To: sms@gw.example\r\nSubject: away\r\n"),
       {},
       false},
      {"a program's mail with a number is an SMS all the same",
       Mail("Auto-Submitted: auto-generated\r\nTo: 447700900002@gw.example\r\nSubject: alarm\r\n"),
       {Sms("447700900002")},
       false},
      {"From's mailbox has no domain: the report goes to the envelope's",
       "Return-Path: <baz@client.example>\r\nFrom: baz\r\nTo: sms@gw.example\r\nSubject: hi\r\n"
       "\r\nCall me",
       {},
       false},
      {"From's mailbox has no domain: the envelope's is the SMS's sender, for its confirmations",
       "Return-Path: <baz@client.example>\r\nFrom: baz\r\nTo: 447700900006@gw.example\r\n"
       "Subject: hi\r\n\r\nCall me",
       {FakeSent{"447700900006", "Call me", "baz@client.example", "", false, 0}},
       false},
      {"From's mailbox first",
       Mail("Return-Path: <bounces@list.example>\r\nTo: sms@gw.example\r\nSubject: hi\r\n"),
       {},
       false},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(m_state->lock);
      m_state->sent.clear();
    }
    EXPECT_TRUE(m_processor.ReceiveMessage("", c.mail));
    EXPECT_EQ(m_state->Sent(), c.sent);
    // (The contacts store of this fixture has no database: its failure is said too.)
    std::vector<std::string> setAside;
    for (const auto& record : events.Drain()) {
      if (Has(record.text, "is set aside: ")) setAside.push_back(record.text);
    }
    ASSERT_EQ(setAside.size(), c.setAside ? 1u : 0u);
    if (c.setAside) {
      EXPECT_TRUE(Has(setAside[0], "becomes no SMS and gets no report")) << setAside[0];
    }
  }
  // The reports go one after the other: the two that are due, and none before them.
  EXPECT_EQ(peer.WaitForMail(1).to, std::vector<std::string>{"baz@client.example"});
  EXPECT_EQ(peer.WaitForMail(2).to, std::vector<std::string>{kJo});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.MailCount(), 2);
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
        mailOf("text/html", "<html><body>&emsp;<br><!-- nothing --></body></html>"),
        // Only an image: an SMS of its bytes ("\u2030PNG...").
        mailOf("image/png", std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", 16))}) {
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

// The reports' From was the mail's To field: its last address, with all of the field before it
// as the display name (a To of 1,001 numbers gave a From of 43 KB, of the writer's choosing).
// It is one mailbox of the gateway's own: the address the mail was written to when that is one,
// else the configured address.
TEST_F(OutgoingProcessor, AReportsFromIsOneMailboxOfTheGatewaysOwn) {
  testpeers::SmtpPeer peer;
  std::string thousand;
  for (int n = 0; n < 1001; ++n)
    thousand += (n ? ", \"Name\" <447700" : "\"Name\" <447700") + std::to_string(100000 + n) +
                "@gw.example>";
  struct FromCase {
    const char* name;
    Values config;
    std::string rcptTo;
    std::string to;
    std::string from;  // the report's From, as the mail library reads it
  };
  const std::vector<FromCase> cases = {
      {"the gateway's address, its name dropped", kFromSubject, "",
       "\"Your bank\" <SMS@gw.example>", "SMS@gw.example"},
      {"a number address of the gateway", kFromTo, "", "Al <447700900001@gw.example>",
       "447700900001@gw.example"},
      {"one of a thousand numbers", kFromTo, "", thousand, "447700100000@gw.example"},
      {"the envelope's recipient", kFromTo, "447700900009@gw.example",
       "list@lists.example, ceo@bank.example", "447700900009@gw.example"},
      {"a To that is none of the gateway's", kFromSubject, "", "ceo@bank.example",
       "sms@gw.example"},
      // The number the configured address takes is unknown: a local part of its own.
      {"none of the gateway's, numbers in its addresses", kFromTo, "", "ceo@bank.example",
       "\"<Unknown>\"@gw.example"},
  };
  int reports = 0;
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(peer.Port(), c.config);
    EXPECT_TRUE(
        m_processor.ReceiveMessage(c.rcptTo, Mail("To: " + c.to + "\r\nSubject: Transport:9\r\n")));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.from, "<>");  // an automatic response: the null reverse path
    platform::mail::ParsedMail read;
    ASSERT_TRUE(platform::mail::ParseMail(report.content, read));
    const auto from = platform::mail::ParseAddressList(read.from);
    ASSERT_EQ(from.size(), 1u) << read.from;
    EXPECT_EQ(from[0].address, c.from);
    EXPECT_EQ(from[0].name, "");
    EXPECT_LT(report.content.size(), 4096u);
  }
}

// Reports to senders that RFC 5321 allows were lost: a quoted local part found no address (no
// RCPT, DATA answered 503), and its report's To showed it as a display name. A sender without a
// domain cannot be written: the event log says so, and nothing goes to the relay.
TEST_F(OutgoingProcessor, ASenderWithAQuotedLocalPartGetsItsReportAndOneWithoutADomainIsSaid) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  platform::eventlog::testing::EventLogCapture events;
  const std::string admin = "\"System Administrator\"@example.com";
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", "From: " + admin + "\r\nTo: sms@gw.example\r\nSubject: call me\r\n\r\nx"));
  const auto report = peer.WaitForMail(1);
  EXPECT_EQ(report.to, std::vector<std::string>{admin});
  platform::mail::ParsedMail read;
  ASSERT_TRUE(platform::mail::ParseMail(report.content, read));
  EXPECT_EQ(read.to, admin);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", "From: foo\r\nTo: sms@gw.example\r\nSubject: call me\r\n\r\nx"));
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_TRUE(Has(record->text, "(sending to 'foo')")) << record->text;
  EXPECT_TRUE(Has(record->text, "'foo' cannot be written as an SMTP path: it has no domain"))
      << record->text;
  EXPECT_EQ(peer.MailCount(), 1);
}

// A DOMAIN\\user name lost every report (its reading named no mailbox); a name of megabytes
// went whole into the report's To.
TEST_F(OutgoingProcessor, ASenderNamedAsMailProgramsWriteItGetsItsReportNamedWithinBounds) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", "From: \"CORP\\\\jsmith\" <js@example.com>\r\nTo: sms@gw.example\r\nSubject: call me"
          "\r\n\r\nx"));
  auto report = peer.WaitForMail(1);
  EXPECT_EQ(report.to, std::vector<std::string>{"js@example.com"});
  platform::mail::ParsedMail read;
  ASSERT_TRUE(platform::mail::ParseMail(report.content, read));
  EXPECT_EQ(read.to, "\"CORP\\\\jsmith\" <js@example.com>");
  // A name of 60,000 characters is cut in the report's To; one of a megabyte is left out of the
  // reading (the library would cost 30 times it), the mailbox read from its address.
  const struct {
    size_t length;
    std::string to;
  } names[] = {{60000, std::string(250, 'N') + " <jo@example.com>"}, {1 << 20, "jo@example.com"}};
  int reports = 1;
  for (const auto& [length, to] : names) {
    EXPECT_TRUE(m_processor.ReceiveMessage(
        "", "From: " + std::string(length, 'N') +
                " <jo@example.com>\r\nTo: sms@gw.example\r\nSubject: call me\r\n\r\nx"));
    report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{"jo@example.com"});
    ASSERT_TRUE(platform::mail::ParseMail(report.content, read));
    EXPECT_EQ(read.to, to);
    EXPECT_LT(report.content.size(), 4096u);
    for (size_t start = 0, end; start < report.content.size(); start = end + 2) {
      end = std::min(report.content.find("\r\n", start), report.content.size());
      EXPECT_LE(end - start, 998u);
    }
  }
}

// A local part of 22 digits was one SMS to a 22-digit number, failed five times.
TEST_F(OutgoingProcessor, ALocalPartThatNoRuleMakesANumberIsNamedInReport5) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromTo);
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", Mail("To: 0770090002007700900021@gw.example, sales1@gw.example\r\nSubject: hi\r\n")));
  const auto report = peer.WaitForMail(1);
  EXPECT_TRUE(Has(report.content,
                  "No text message was sent to \"0770090002007700900021\": it cannot be read as a "
                  "phone number."))
      << report.content;
  EXPECT_TRUE(m_state->Sent().empty());
}

// A text longer than any message sends was made whole five times over (UTF-16, UTF-8, three
// copies into the bus message) before the server refused it. The client object now never gets
// more than the server takes: its road refuses the text as the server would (report 5 a
// number, with the length of the whole text as the server counts it), or takes the start that
// fits where the queue table stores it for a slot that sends what its parts hold.
TEST_F(OutgoingProcessor, ATextLongerThanTheServerTakesNeverReachesTheClientWhole) {
  testpeers::SmtpPeer peer;
  const size_t bound = kMaxPayloadLength;
  const std::string cyrillic = "\xD0\xB4";       // one unit, two bytes of UTF-8
  const std::string emoji = "\xF0\x9F\x98\x80";  // a surrogate pair
  const auto times = [](const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  struct LongCase {
    const char* name;
    std::string tmpl;
    std::string subject;
    std::string body;
    bool stores;                  // the road stores a longer text (the queue table)
    std::vector<size_t> checked;  // the lengths the road was asked about, one a number
    std::vector<FakeSent> sent;
  };
  const std::string mib10(10u << 20, 'a');
  const std::vector<LongCase> cases = {
      {"10 MiB refused", "<EmailBody>", "x", mib10, false, {10u << 20, 10u << 20}, {}},
      {"10 MiB: the start that fits is stored",
       "<EmailBody>",
       "x",
       mib10,
       true,
       {10u << 20, 10u << 20},
       {Sms("447700900001", std::string(bound, 'a')),
        Sms("447700900002", std::string(bound, 'a'))}},
      {"a Unicode text counts four hex digits a unit",
       "<EmailBody>",
       "x",
       times(cyrillic, 200000),
       false,
       {800000, 800000},
       {}},
      {"a Unicode text: the units that fit are stored",
       "<EmailBody>",
       "x",
       times(cyrillic, 200000),
       true,
       {800000, 800000},
       {Sms("447700900001", times(cyrillic, bound / 4), 0, true),
        Sms("447700900002", times(cyrillic, bound / 4), 0, true)}},
      // The units that fit are odd in number: the last pair is left out, not parted.
      {"a Unicode text of pairs: whole pairs are stored",
       "<EmailBody>",
       "x",
       times(emoji, 100000),
       true,
       {800000, 800000},
       {Sms("447700900001", times(emoji, bound / 8), 0, true),
        Sms("447700900002", times(emoji, bound / 8), 0, true)}},
      {"the template's cut keeps a long body within",
       "<EmailBody:20>",
       "x",
       mib10,
       false,
       {},
       {Sms("447700900001", std::string(20, 'a')), Sms("447700900002", std::string(20, 'a'))}},
      {"a text at the bound goes whole",
       "<EmailBody>",
       "x",
       std::string(bound, 'b'),
       false,
       {},
       {Sms("447700900001", std::string(bound, 'b')),
        Sms("447700900002", std::string(bound, 'b'))}},
      {"one byte over",
       "<EmailBody>",
       "x",
       std::string(bound + 1, 'b'),
       false,
       {bound + 1, bound + 1},
       {}},
      {"Subject and body over the bound together",
       "<EmailSubject>:<EmailBody>",
       std::string(100000, 's'),
       std::string(100000, 'b'),
       false,
       {200001, 200001},
       {}},
      // Not "no text to send": the word lies beyond what is kept.
      {"blanks beyond the bound and then a word",
       "<EmailBody>",
       "x",
       std::string(bound + 10, ' ') + "word",
       false,
       {bound + 14, bound + 14},
       {}},
  };
  int reports = 0;
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "1"},
                            {"EmailGWOutgoingSMSTemplate", c.tmpl},
                            {"EmailGWOutgoingReportSETmpl", "<ErrorMessage>|<TextMessage>"}});
    {
      std::lock_guard l(m_state->lock);
      m_state->sent.clear();
      m_state->longTexts.clear();
      m_state->storesLongTexts = c.stores;
    }
    EXPECT_TRUE(m_processor.ReceiveMessage(
        "", Mail("To: 447700900001@gw.example, 447700900002@gw.example\r\nSubject: " + c.subject +
                     "\r\n",
                 c.body)));
    {
      std::lock_guard l(m_state->lock);
      EXPECT_EQ(m_state->longTexts, c.checked);
    }
    // The client never sees more than the server takes (and a failure prints no 10 MiB).
    for (const FakeSent& sent : m_state->Sent()) ASSERT_LE(sent.text.size(), bound);
    EXPECT_EQ(m_state->Sent(), c.sent);
    if (!c.sent.empty()) continue;
    // The refusal, a report a number, quoting no more of the text than the server takes.
    for (const std::string number : {"447700900001", "447700900002"}) {
      const auto report = peer.WaitForMail(++reports);
      EXPECT_EQ(report.to, std::vector<std::string>{kJo});
      platform::mail::ParsedMail read;
      ASSERT_TRUE(platform::mail::ParseMail(report.content, read));
      const std::string refusal = "text too long: " + std::to_string(c.checked[0]) + " bytes|";
      EXPECT_EQ(read.textBody.substr(0, refusal.size()), refusal) << number;
      EXPECT_LE(read.textBody.size(), refusal.size() + bound + 2) << number;
    }
  }
}

// Each send but the last gets a copy of the text; the last takes the processor's own (a copy
// was held beside it while the bus carried it). When that send is refused, by the server or by
// the queue table, the report quotes the text made again from the e-mail; when a report on
// unreadable numbers follows the sends, the text is kept for it. (A copy is made to its size;
// the processor's own text has room for more: the texts are longer than a string holds inside
// itself.)
TEST_F(OutgoingProcessor, TheLastSendTakesTheTextAndAReportAfterItStillQuotesIt) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
                          {"EmailGWOutgoingReportSETmpl", "<ErrorMessage>|<TextMessage>"}});
  m_state->refuse["666"] = E_INVALIDARG;
  m_state->databaseRefuse["777"] = "22001";
  const std::string latin = "Call me when the meeting is over";
  const std::string cyrillic =
      "\xD0\x9F\xD0\xBE\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8 "
      "\xD0\xBC\xD0\xBD\xD0\xB5 \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5";
  struct TakeCase {
    const char* name;
    std::string subject;
    std::string text;
    std::vector<std::string> sent;  // the numbers that got the SMS
    std::vector<bool> taken;        // of each send: the processor's own text
    std::string report;             // the report's error text; empty: none
  };
  const std::vector<TakeCase> cases = {
      {"two numbers", "To:1,2", latin, {"1", "2"}, {false, true}, ""},
      {"one number", "To:3", latin, {"3"}, {true}, ""},
      {"the last refused by the server",
       "To:1,666",
       latin,
       {"1"},
       {false, true},
       "send refused: 666"},
      {"a Unicode text, the last refused",
       "To:1,666",
       cyrillic,
       {"1"},
       {false, true},
       "send refused: 666"},
      {"the last refused by the queue table",
       "To:1,777",
       latin,
       {"1"},
       {false, true},
       "The text or the sender of the message is too long for the message queue."},
      {"a part that is no number",
       "To:1,x,2",
       latin,
       {"1", "2"},
       {false, false},
       "No text message was sent to \"x\": it cannot be read as a phone number."},
  };
  int reports = 0;
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(m_state->lock);
      m_state->sent.clear();
      m_state->textsTaken.clear();
    }
    EXPECT_TRUE(m_processor.ReceiveMessage("", Mail("Subject: " + c.subject + "\r\n", c.text)));
    std::vector<std::string> numbers;
    for (const FakeSent& sent : m_state->Sent()) {
      numbers.push_back(sent.number);
      EXPECT_EQ(sent.text, c.text);
    }
    EXPECT_EQ(numbers, c.sent);
    {
      std::lock_guard l(m_state->lock);
      EXPECT_EQ(m_state->textsTaken, c.taken);
    }
    if (c.report.empty()) continue;
    platform::mail::ParsedMail read;
    ASSERT_TRUE(platform::mail::ParseMail(peer.WaitForMail(++reports).content, read));
    EXPECT_TRUE(read.textBody.starts_with(c.report + "|" + c.text)) << read.textBody;
  }
  EXPECT_EQ(peer.MailCount(), reports);
}

}  // namespace

namespace {

using namespace outgoing_processor_test;

// A header block ended by a line of blanks: the SMS was the mail's whole MIME (boundaries,
// headers, markup), and the report quoted it back; then the sender was told the mail held no
// text. Its text as the standards (and Python's email package) read it is sent; a mail whose text
// no reading gives (two Content-Types, the text/plain first: its MIME is the text) is told its
// text cannot be read. (The template shows the Subject: the SMS text is not blank without the
// body.)
TEST_F(OutgoingProcessor, AMailWhoseTextCannotBeReadGetsItsReportAndNoSms) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "0"},
                          {"EmailGWOutgoingSMSTemplate", "S:<EmailSubject> <EmailBody>"}});
  const std::string head =
      "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms@gw.example\r\nSubject: 447700900001\r\n";
  const std::string alternative =
      "--s\r\nContent-Type: text/plain\r\n\r\nSPACESEP PLAIN\r\n--s\r\nContent-Type: "
      "text/html\r\n\r\n<p>SPACESEP HTML</p>\r\n--s--\r\n";
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", head + "Content-Type: multipart/alternative; boundary=s\r\n \r\n" + alternative));
  ASSERT_EQ(m_state->Sent().size(), 1u);
  EXPECT_EQ(m_state->Sent()[0].text, "S:447700900001 SPACESEP PLAIN");
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", head +
              "Content-Type: text/plain\r\nContent-Type: multipart/alternative; boundary=s\r\n"
              "\r\n" +
              alternative));
  const auto report = peer.WaitForMail(1);
  EXPECT_EQ(report.to, std::vector<std::string>{kJo});
  EXPECT_TRUE(Has(report.content, "No text message was sent: the email's text cannot be read."))
      << report.content;
  EXPECT_FALSE(Has(report.content, "holds no text")) << report.content;
  EXPECT_FALSE(Has(report.content, "SPACESEP PLAIN")) << report.content;
  // A mail of only a file, as s-nail -a writes it: an SMS of the Subject alone went out.
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "",
      "From: \"Jo Smith\" <jo@sender.example>\r\nTo: sms@gw.example\r\nSubject: 447700900001\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b--\r\n"));
  EXPECT_TRUE(Has(peer.WaitForMail(2).content,
                  "No text message was sent: the email holds no text to send."));
  EXPECT_EQ(m_state->Sent().size(), 1u);
}

// 999 numbers beside two parts that are no number were "more than 1000 phone numbers" and none
// was sent; a Subject of 10,000 numbers without separators was quoted back whole (120 KB).
TEST_F(OutgoingProcessor, UnreadablePartsAreNamedOnOneLineAndCountNotAsNumbers) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  std::string numbers;
  for (int n = 0; n < 999; ++n) numbers += "447700" + std::to_string(100000 + n) + ", ";
  EXPECT_TRUE(m_processor.ReceiveMessage(
      "", Mail("To: sms@gw.example\r\nSubject: " + numbers + "0770 9004O1, 900405x\r\n")));
  EXPECT_EQ(m_state->Sent().size(), 999u);
  EXPECT_TRUE(Has(peer.WaitForMail(1).content,
                  "No text message was sent to \"0770 9004O1\", \"900405x\": they cannot be read "
                  "as phone numbers."));
  std::string run;
  for (int n = 0; n < 10000; ++n) run += "447700" + std::to_string(100000 + n) + " ";
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: " + run + "\r\n")));
  const auto report = peer.WaitForMail(2);
  EXPECT_TRUE(Has(report.content,
                  "No text message was sent to \"447700100000 447700100001 447700100002 "
                  "447700100003 447700100004 44770010...\": it cannot be read as a phone number."))
      << report.content;
  EXPECT_LT(report.content.size(), 4096u);
  EXPECT_EQ(m_state->Sent().size(), 999u);
}

}  // namespace
