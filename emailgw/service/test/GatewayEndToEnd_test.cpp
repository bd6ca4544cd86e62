// The gateway between real peers: VelumoEmail (velumo-testemail) and the server (the test
// server, VelumoServer with the test transport) on the SQLite queue tables; mail by SMTP with
// swaks or from a dovecot POP3 mailbox; reports and forwarded SMS at the SMTP peer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/service/test/GatewayFixture.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using namespace gateway_endtoend;
using engine::queue::testing::Execute;
using engine::queue::testing::ServerProcess;
using tools::testtransport::TestServer;

TEST_F(GatewayEndToEnd, MailBecomesSmsThroughTheServerAndRefusedSendersGetTheReport) {
  // Numbers from To, CC and the envelope; the handset from the Subject.
  ASSERT_EQ(
      Swaks({"--from", "jo@example.com", "--to", "447700900001@gw.example,447700900003@gw.example",
             "--header", "Subject: Transport:2", "--header", "Cc: 447700900002@gw.example",
             "--h-To", "447700900001@gw.example", "--body", "Call me"}),
      0);
  const auto sent = Sent(2, 3);
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> numbers;
  for (const auto& s : sent) {
    numbers.push_back(s.phoneNumber);
    EXPECT_TRUE(Has(s.userData, "Transport:2: Call me")) << s.userData;
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"447700900001", "447700900002", "447700900003"}));

  // A Unicode body goes as a Unicode message.
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "447700900004@gw.example", "--header",
                   "Subject: Transport:1", "--header", "Content-Type: text/plain; charset=utf-8",
                   "--body", "\xCE\xA9 ok ok"}),
            0);
  const auto unicode = Sent(1, 1);
  ASSERT_EQ(unicode.size(), 1u);
  EXPECT_EQ(unicode[0].messageType, 2);  // mtUnicodeMessage

  // A sender outside the allowed list: the refusal report, no SMS.
  ASSERT_EQ(
      Swaks({"--from", "eve@elsewhere.test", "--to", "447700900005@gw.example", "--body", "x"}), 0);
  // (The server's sent-message notifications come as reports to jo@example.com meanwhile.)
  EXPECT_TRUE(WaitUntil([&] {
    for (int n = 1; n <= m_smtp->MailCount(); ++n) {
      if (m_smtp->WaitForMail(n).to == std::vector<std::string>{"eve@elsewhere.test"}) return true;
    }
    return false;
  }));
  m_server->Enter();
  EXPECT_EQ(tools::testtransport::ReadSent(1).size() + tools::testtransport::ReadSent(2).size(),
            4u);
}

// 64,000 nested multiparts (5 MB) ended the gateway with a stack overflow.
TEST_F(GatewayEndToEnd, ADeeplyNestedMailIsTakenAndTheGatewayStaysUp) {
  const std::string path = "/tmp/velumo-e2e-nested-" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary)
      << emailgw::testing::NestedAlternativeMail(64000, "447700900011@gw.example");
  EXPECT_EQ(
      Swaks({"--from", "n@example.com", "--to", "447700900011@gw.example", "--data", "@" + path}),
      0);
  unlink(path.c_str());
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "447700900012@gw.example", "--header",
                   "Subject: after", "--body", "Call me"}),
            0);
  EXPECT_EQ(SentNumbers(2), (std::vector<std::string>{"447700900011", "447700900012"}));
}

TEST_F(GatewayEndToEnd, ReceivedSmsAndNotificationsBecomeMails) {
  Execute(m_peer,
          "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset) "
          "VALUES (1, 1, '+447700900009', 'Hello gateway', 1)");
  Execute(m_peer,
          "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
          "Handset, JobStatus, SourceType, SourceId, SourceName) VALUES (1, 7, 1, "
          "'+447700900010', 1, 'Your parcel', 2, 8, 2, 'jo@example.com', 'Jo')");
  const auto first = m_smtp->WaitForMail(1, kMailWaitMs);
  const auto second = m_smtp->WaitForMail(2, kMailWaitMs);
  const auto& forwarded = first.to == std::vector<std::string>{"ops@example.com"} ? first : second;
  const auto& notified = &forwarded == &first ? second : first;
  EXPECT_EQ(forwarded.to, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(forwarded.from, "+447700900009@gw.example");
  EXPECT_TRUE(Has(forwarded.content, "Hello gateway")) << forwarded.content;
  EXPECT_EQ(notified.to, std::vector<std::string>{"jo@example.com"});
  EXPECT_TRUE(Has(notified.content, "Your parcel")) << notified.content;
  EXPECT_TRUE(WaitUntil([&] {
    return CountRows(m_peer, "SMSIncoming") == 0 && CountRows(m_peer, "SMSNotifications") == 0;
  }));
  // The text of a Unicode SMS came in the report as its hex digits ("0050006100720063...").
  Execute(m_peer,
          "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
          "Handset, JobStatus, SourceType, SourceId, SourceName) VALUES (2, 8, 1, "
          "'+447700900012', 2, '00500061007200630065006C00200074007700F6', 2, 8, 2, "
          "'al@example.com', 'Al')");
  EXPECT_TRUE(WaitUntil([&] {
    for (int n = 1; n <= m_smtp->MailCount(); ++n) {
      const auto mail = m_smtp->WaitForMail(n);
      if (mail.to == std::vector<std::string>{"al@example.com"}) {
        return Has(mail.content, "Parcel tw") && !Has(mail.content, "00500061");
      }
    }
    return false;
  }));
}

// The fields of the test transport's record holding text (its line ends kept), or none.
std::vector<std::string> SentWith(const std::string& text) {
  for (int32_t handset : {1, 2}) {
    std::ifstream in(tools::testtransport::ControlDir(handset) + "/sent", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string sent = all.str();
    const size_t at = sent.find(text);
    if (at == std::string::npos) continue;
    const size_t begin = sent.rfind('\n', at) == std::string::npos ? 0 : sent.rfind('\n', at) + 1;
    std::vector<std::string> fields;
    std::stringstream line(sent.substr(begin, at - begin));
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    fields.push_back(text);
    return fields;
  }
  return {};
}

std::string DumpSent() {
  std::string all;
  for (int32_t handset : {1, 2}) {
    std::ifstream in(tools::testtransport::ControlDir(handset) + "/sent", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// A forwarded mail went out as its raw MIME (10.5 million characters in 20 SMS parts); a chain
// of forwards as large as the listener takes held the gateway for 10 s.
TEST_F(GatewayEndToEnd, AForwardedMailGoesAsTheTextItsSenderWrote) {
  const std::string path = "/tmp/velumo-e2e-forwarded-" + std::to_string(getpid());
  const std::pair<std::string, std::string> mails[] = {
      // At the size limit, the own text after the forwards.
      {"447700900013", emailgw::testing::ForwardedMail(327000, "447700900013@gw.example", "inner",
                                                       "Mine and more")},
      // No text of its own: the innermost mail's.
      {"447700900014", emailgw::testing::ForwardedMail(500, "447700900014@gw.example", "Theirs")}};
  for (const auto& [number, mail] : mails) {
    std::ofstream(path, std::ios::binary) << mail;
    EXPECT_EQ(
        Swaks({"--from", "f@example.com", "--to", number + "@gw.example", "--data", "@" + path}),
        0);
  }
  unlink(path.c_str());
  std::vector<std::string> own;
  std::vector<std::string> inner;
  EXPECT_TRUE(WaitUntil([&] {
    m_server->Enter();
    own = SentWith("forwarded: Mine an");
    inner = SentWith("forwarded: Theirs");
    return !own.empty() && !inner.empty();
  })) << DumpSent().substr(0, 1000);
  ASSERT_GE(own.size(), 3u);
  EXPECT_EQ(own[2], "447700900013");
  ASSERT_GE(inner.size(), 3u);
  EXPECT_EQ(inner[2], "447700900014");
}

TEST_F(GatewayEndToEnd, SmsWaitsWhileTheMailServerIsDownThenTheFailureSmsAfterFiveTries) {
  // Forwarded while the server is up: the gateway has found it.
  Execute(m_peer,
          "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset) "
          "VALUES (1, 1, '+447700900009', 'First', 1)");
  EXPECT_TRUE(Has(m_smtp->WaitForMail(1, kMailWaitMs).content, "First"));
  ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSIncoming") == 0; }));

  m_smtp.reset();
  const auto down = std::chrono::steady_clock::now();
  Execute(m_peer,
          "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset) "
          "VALUES (2, 1, '+447700900011', 'Second', 1)");
  const std::string failure =
      "Could not forward text message to email address: ops@example.com\nSMTP Error: ";
  std::vector<std::string> record;
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_server->Enter();
        record = SentWith(failure);
        return !record.empty();
      },
      std::chrono::seconds(60)))
      << DumpSent();
  // Five tries (each a refused connection within the 3 s mail time-out), each followed by the
  // wait between attempts (100 ms), before the failure SMS.
  EXPECT_GE(std::chrono::steady_clock::now() - down, std::chrono::milliseconds(500));
  ASSERT_GE(record.size(), 3u);
  EXPECT_EQ(record[2], "447700900011");
  EXPECT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSIncoming") == 0; }));
}

TEST_F(GatewayPop3EndToEnd, MailInTheMailboxBecomesSmsAndLeavesTheMailbox) {
  m_pop3.AddMail(
      "From: jo@example.com\r\nTo: 447700900001@gw.example\r\nCc: 447700900002@gw.example\r\n"
      "Subject: Transport:2\r\n\r\nCall me\r\n");
  const auto sent = Sent(2, 2);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> numbers;
  for (const auto& s : sent) {
    numbers.push_back(s.phoneNumber);
    EXPECT_EQ(s.userData, "Transport:2: Call me");
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"447700900001", "447700900002"}));
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
  m_server->Enter();
  EXPECT_TRUE(tools::testtransport::ReadSent(1).empty());
}

// The nested mail ended the gateway on every start while it stayed first in the mailbox.
TEST_F(GatewayPop3EndToEnd, ADeeplyNestedMailLeavesTheMailboxAndTheMailBehindItIsSent) {
  m_pop3.AddMail(emailgw::testing::NestedAlternativeMail(64000, "447700900021@gw.example"));
  m_pop3.AddMail(
      "From: jo@example.com\r\nTo: 447700900022@gw.example\r\nSubject: after\r\n\r\nx\r\n");
  EXPECT_EQ(SentNumbers(2), (std::vector<std::string>{"447700900021", "447700900022"}));
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
}

// A FIFO planted at the taken store (the state folder's group may do it) held the poller in
// open(): no mail was read and SIGTERM did not end the gateway. The pass fails, said once.
class GatewayPop3PlantedStore : public GatewayPop3EndToEnd {
 protected:
  void BeforeStart() override {
    m_server->Enter();
    ASSERT_TRUE(platform::paths::EnsureDir(platform::paths::StateDir()));
    ASSERT_EQ(mkfifo((platform::paths::StateDir() + "/emailgw-pop3-taken").c_str(), 0660), 0);
  }
};

TEST_F(GatewayPop3PlantedStore, AFifoAtTheStoreFailsThePassAndSigtermEndsTheGateway) {
  m_pop3.AddMail("From: jo@example.com\r\nTo: 447700900031@gw.example\r\nSubject: x\r\n\r\nx\r\n");
  const std::string said = "it is not a regular file";
  ASSERT_TRUE(WaitUntil([&] { return Has(Log(), said); })) << Log();
  // Ten more polls.
  const int logins = m_pop3.Logins();
  ASSERT_TRUE(WaitUntil([&] { return m_pop3.Logins() >= logins + 10; })) << m_pop3.Logins();
  const std::string log = Log();
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  EXPECT_EQ(m_pop3.Mailbox().size(), 1u);
  m_gateway->Signal(SIGTERM);
  int exitCode = -1;
  EXPECT_TRUE(m_gateway->WaitForExit(20000, exitCode));
}

// The same on PostgreSQL, whose queue table refuses a text longer than its Data column; the
// SMS is the mail's body.
class GatewayPop3PostgreSQL : public GatewayPop3EndToEnd {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[1];
  }
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    auto settings = GatewayPop3EndToEnd::MoreSettings();
    settings.emplace_back("EmailGWOutgoingSMSTemplate", "<EmailBody>");
    return settings;
  }
  static std::string MailTo(const std::string& number, const std::string& body) {
    return "From: jo@example.com\r\nTo: " + number + "@gw.example\r\nSubject: x\r\n\r\n" + body +
           "\r\n";
  }
  // The mails to the sender whose content holds `part`.
  int MailsWith(const std::string& part) {
    int count = 0;
    for (int n = 1; n <= m_smtp->MailCount(); ++n) {
      const auto mail = m_smtp->WaitForMail(n);
      if (mail.to == std::vector<std::string>{"jo@example.com"} && Has(mail.content, part)) ++count;
    }
    return count;
  }
};

// A text the queue table could never store failed the mail again and again: it stayed in the
// mailbox (set aside after five passes) and its sender never heard why.
TEST_F(GatewayPop3PostgreSQL, AMailThatCanNeverBeQueuedIsReportedAndTakenAndTheMailBehindIsSent) {
  std::string longText;
  for (int line = 0; line < 100; ++line) longText += std::string(88, 'a' + line % 26) + "\r\n";
  m_pop3.AddMail(MailTo("447700900041", longText));
  m_pop3.AddMail(MailTo("447700900042", "after"));
  EXPECT_EQ(SentNumbers(1), std::vector<std::string>{"447700900042"});
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
  EXPECT_TRUE(WaitUntil([&] {
    return MailsWith("The text or the sender of the message is too long for the message queue.") ==
           1;
  }));
  EXPECT_TRUE(Has(Log(), "cannot become an SMS: the queue table refused its values")) << Log();
  m_server->Enter();
  EXPECT_EQ(SentWith(longText.substr(0, 88)), std::vector<std::string>{});
}

// A database that cannot take the SMS now (its queue table gone) is no fault of the mail: it
// stays in the mailbox, without a report, and is sent once the table is back.
TEST_F(GatewayPop3PostgreSQL, AMailWhoseSmsCannotBeQueuedNowStaysAndIsSentLater) {
  Execute(m_peer, "ALTER TABLE SMSOutgoing RENAME TO SMSOutgoingAway");
  m_pop3.AddMail(MailTo("447700900043", "later"));
  // Handed over, and no mail can be taken now: the event log says so.
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "No POP3 mail can be taken now"); })) << Log();
  EXPECT_EQ(m_pop3.Mailbox().size(), 1u);
  EXPECT_EQ(MailsWith("Unable to process request"), 0);
  Execute(m_peer, "ALTER TABLE SMSOutgoingAway RENAME TO SMSOutgoing");
  EXPECT_EQ(SentNumbers(1), std::vector<std::string>{"447700900043"});
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
  EXPECT_EQ(MailsWith("Unable to process request"), 0);
}

// Slot 1 a "GSM Modem" on the simulated modem whose texts are cut to one message
// (MaxConcatMsgs 1); the SMS is the mail's body.
class GatewayModemEndToEnd : public GatewayEndToEnd {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWOutgoingSMSTemplate", "<EmailBody>"}};
  }
  void BeforeStart() override {
    TestServer::SetSlotValue(1, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "CommPort", m_sim.DevicePath());
    TestServer::SetSlotValue(1, "MaxConcatMsgs", "1");
    // The device layer's waits and pauses, shortened for the server.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  }
  void TearDown() override {
    GatewayEndToEnd::TearDown();
    unsetenv("VELUMO_GSM_TIMING_SCALE");
  }
  // The body of the report mailed to `to` about `number`, once it has come.
  std::string ReportAbout(const std::string& to, const std::string& number) {
    std::string content;
    WaitUntil([&] {
      for (int n = 1; n <= m_smtp->MailCount(); ++n) {
        const auto mail = m_smtp->WaitForMail(n);
        if (mail.to == std::vector<std::string>{to} && Has(mail.content, "Report: " + number)) {
          content = mail.content;
          return true;
        }
      }
      return false;
    });
    return content;
  }

  tools::modemsim::PtyModem m_sim;
};

// The "sent" report quoted the whole text as if it had gone out whole.
TEST_F(GatewayModemEndToEnd, TheSentReportOfACutTextSaysHowMuchWasSent) {
  std::string letters;
  for (int i = 0; i < 400; ++i) letters += static_cast<char>('a' + i % 26);
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "447700900031@gw.example", "--header",
                   "Subject: Transport:1", "--body", letters}),
            0);
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "447700900032@gw.example", "--header",
                   "Subject: Transport:1", "--body", "Call me"}),
            0);
  const std::string cut = ReportAbout("jo@example.com", "447700900031");
  const std::string whole = ReportAbout("jo@example.com", "447700900032");
  EXPECT_TRUE(Has(cut, "This is confirmation that your message has been sent.")) << cut;
  EXPECT_TRUE(Has(cut, "(The text was cut: only its first 160 characters were sent.)")) << cut;
  EXPECT_TRUE(Has(whole, "Call me")) << whole;
  EXPECT_FALSE(Has(whole, "The text was cut")) << whole;
  // What the modem was given: one message each, the long text's first 160 characters.
  const auto submissions = m_sim.Submissions();
  ASSERT_EQ(submissions.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& one : submissions) texts.push_back(gsm::testing::ReadSubmit(one.pduHex).text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Call me", letters.substr(0, 160)}));
}

// Numbers from the Subject, every SMS through slot 1 on the simulated modem.
class GatewaySubjectEndToEnd : public GatewayModemEndToEnd {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
            {"EmailGWOutgoingExtractNumberFromToAddr", "0"}};
  }
  void BeforeStart() override {
    GatewayModemEndToEnd::BeforeStart();
    TestServer::SetSlotValue(2, "Outgoing", "0");
  }
};

// Numbers after a ';' or a word were dropped without a word, "Photo:" was read as "To:" (an SMS
// to "2"), and "+44 (0)7700" went to 4407700.
TEST_F(GatewaySubjectEndToEnd, EveryNumberOfTheSubjectReachesTheModemWhole) {
  struct SubjectCase {
    const char* subject;
    std::vector<std::string> numbers;
  };
  const SubjectCase cases[] = {
      {"To: 07700 900 403; 07700 900 404", {"07700900403", "07700900404"}},
      {"To: 07700900413 and 07700900414", {"07700900413", "07700900414"}},
      {"Photo: 2 attached To: 07700900420", {"07700900420"}},
      {"To: +44 (0)7700 900408", {"447700900408"}},
      {"To: +44 7700 900406, 07700\r\n 900405", {"07700900405", "447700900406"}},
      {"To:447700900401,447700900402;Transport:1", {"447700900401", "447700900402"}},
      {"447700900409", {"447700900409"}},
      {"To: 07700900523 John, 07700900524 Mary", {"07700900523", "07700900524"}},
      {"To: 07700900526 To: 07700900527", {"07700900526", "07700900527"}},
      {"To: 07700900581, to: 07700900582", {"07700900581", "07700900582"}},
      {"To: John <07700900522>", {"07700900522"}},
  };
  size_t expected = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(
        Swaks({"--from", "jo@example.com", "--to", "sms@gw.example", "--header",
               std::string("Subject: ") + cases[i].subject, "--body", "case" + std::to_string(i)}),
        0);
    expected += cases[i].numbers.size();
  }
  std::map<std::string, std::vector<std::string>> numbersByText;
  WaitUntil([&] { return m_sim.Submissions().size() >= expected; });
  for (const auto& one : m_sim.Submissions()) {
    const gsm::testing::Submit submit = gsm::testing::ReadSubmit(one.pduHex);
    numbersByText[submit.text].push_back(submit.number);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> numbers = numbersByText["case" + std::to_string(i)];
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, cases[i].numbers) << cases[i].subject;
  }
  // Nothing more came, to "2" or anyone: a last mail, handled after all the others, is the
  // last to reach the modem.
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", "sms@gw.example", "--header",
                   "Subject: To: 07700900599", "--body", "last"}),
            0);
  ASSERT_TRUE(WaitUntil([&] {
    const auto submissions = m_sim.Submissions();
    return !submissions.empty() &&
           gsm::testing::ReadSubmit(submissions.back().pduHex).text == "last";
  }));
  EXPECT_EQ(m_sim.Submissions().size(), expected + 1);
}

}  // namespace
