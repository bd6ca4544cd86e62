#include "foundation/mail/CEmailSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "foundation/log/CLogFile.h"
#include "foundation/mail/CEmailSenderUsingTemplate.h"
#include "foundation/net/kelvor/SocketException.h"
#include "platform/com/ComError.h"
#include "tools/testpeers/HangUpRelay.h"
#include "tools/testpeers/LateRelay.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

using testpeers::PeerConnection;

EmailTimeouts Fast() {
  EmailTimeouts t;
  t.connectMs = 3000;
  t.smtp = {3000, 3000, 3000, 3000, 3000, 10000, 3000};
  t.builtIn = {3000, 3000, 3000, 3000};
  return t;
}

class CEmailSenderTest : public testing::Test {
 protected:
  CEmailSenderTest() {
    log.Open(dir.Path() + "/mail.log");
    log.EnableTimestamps(false);
  }
  std::string LogText() const {
    std::ifstream in(dir.Path() + "/mail.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testpeers::TempDir dir;
  CLogFile log;
};

TEST_F(CEmailSenderTest, SendsUnicodeBodyThroughTheMailLayer) {
  testpeers::SmtpPeer peer;
  CEmailSender sender("127.0.0.1", peer.Port(), "", "", &log, Fast());
  sender.SendMessage("Velumo <alerts@velumo.test>", {"ops@velumo.test", "b@velumo.test"},
                     "Preis 5 €", u"Betrag: 5 €\nDanke");
  auto mail = peer.WaitForMail(1);
  EXPECT_EQ(mail.to, (std::vector<std::string>{"ops@velumo.test", "b@velumo.test"}));
  EXPECT_NE(mail.content.find("\r\nTo: ops@velumo.test, b@velumo.test\r\n"), std::string::npos);
  EXPECT_NE(mail.content.find("\r\nSubject: Preis 5 =?UTF-8?Q?=E2=82=AC?=\r\n"), std::string::npos);
  EXPECT_NE(mail.content.find("\r\n\r\nBetrag: 5 =E2=82=AC\r\nDanke\r\n"), std::string::npos)
      << mail.content;
  std::string trace = LogText();
  EXPECT_NE(trace.find("TR: CEmailSender::SendMessageCDOSYS Entry\nTR: Sending Unicode Email\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("TR: CEmailSender::SendMessageCDOSYS Exit\n"), std::string::npos);
}

TEST_F(CEmailSenderTest, RefusedLoginIsNotRetriedWithoutAuthentication) {
  testpeers::Certificate cert = testpeers::MakeSelfSignedCertificate(dir.Path());
  testpeers::SmtpPeerOptions o;
  o.tls = &cert;
  o.user = "velumo";
  o.password = "right";
  testpeers::SmtpPeer peer(o);
  setenv("SSL_CERT_FILE", cert.certFile.c_str(), 1);
  CEmailSender sender("localhost", peer.Port(), "velumo", "Wr0ng-Secret", &log, Fast());
  try {
    sender.SendMessage("alerts@velumo.test", {"ops@velumo.test"}, "s", u"b");
    ADD_FAILURE() << "sent";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80072EEF));
    EXPECT_NE(e.Description().find("535"), std::string::npos) << e.Description();
  }
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(peer.MailCount(), 0);
  std::string trace = LogText();
  EXPECT_EQ(trace.find("SendMessageInternal"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Wr0ng-Secret"), std::string::npos);
  EXPECT_NE(trace.find("TX: AUTH PLAIN\nRX: 334 \nTX: ****\n"), std::string::npos) << trace;
}

// The first connection (the mail layer's) is turned away; the second (the built-in client's)
// is served.
TEST_F(CEmailSenderTest, FallsBackToTheBuiltInClient) {
  std::promise<std::vector<std::string>> dialogue;
  std::atomic<int> connections{0};
  testpeers::LoopbackServer server([&](PeerConnection& c) {
    if (++connections == 1) {
      c.Write("421 busy, try later\r\n");
      return;
    }
    std::vector<std::string> lines;
    c.Write("220 ready\r\n");
    for (std::string line; !(line = c.ReadLine()).empty();) {
      lines.push_back(line);
      if (line == "DATA\r\n") {
        c.Write("354 go\r\n");
        while ((line = c.ReadLine()) != ".\r\n" && !line.empty()) lines.push_back(line);
      }
      c.Write(line.starts_with("QUIT") ? "221 bye\r\n" : "250 OK\r\n");
      if (line.starts_with("QUIT")) break;
    }
    dialogue.set_value(lines);
  });
  CEmailSender sender("127.0.0.1", server.Port(), "", "", &log, Fast());
  sender.SendMessage("alerts@velumo.test", {"ops@velumo.test"}, "Down", u"It is down.");
  std::vector<std::string> lines = dialogue.get_future().get();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines[0].starts_with("HELO "));
  EXPECT_EQ(lines[1], "MAIL FROM:<alerts@velumo.test>\r\n");
  EXPECT_EQ(lines[4], "Subject: Down\r\n");
  EXPECT_EQ(lines[8], "It is down.\r\n");
  EXPECT_NE(LogText().find("TR: SendMessageCDOSYS failed (CDOSYS Error), will use Internal "
                           "encoding method\nTR: CEmailSender::SendMessageInternal Entry\n"),
            std::string::npos)
      << LogText();
}

TEST_F(CEmailSenderTest, UnreachableServerThrowsTheBuiltInClientsError) {
  CEmailSender sender("127.0.0.1", testpeers::UnusedLoopbackPort(), "", "", nullptr, Fast());
  try {
    sender.SendMessage("alerts@velumo.test", {"ops@velumo.test"}, "s", u"b");
    FAIL();
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), "connection to host failed (Connection refused)");
  }
}

// A refusal for good (5xx) is told from one to try later (4xx), whichever client heard it: the
// report queue tried a report the relay had refused for good twice more, a minute, while the
// reports behind it waited.
struct Refusal {
  const char* name;
  const char* reply;
  bool refusalFinal;  // false: the built-in client hears the refusal again
  bool forGood;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }
const Refusal kRefusals[] = {
    {"MailLayer554", "554 5.7.1 Relaying denied\r\n", true, true},
    {"MailLayer451", "451 4.7.1 Try again later\r\n", true, false},
    {"BuiltInClient554", "554 5.7.1 Relaying denied\r\n", false, true},
    {"BuiltInClient451", "451 4.7.1 Try again later\r\n", false, false},
};
class CEmailSenderRefusal : public CEmailSenderTest, public testing::WithParamInterface<Refusal> {};
TEST_P(CEmailSenderRefusal, ForGoodOnlyFor5xx) {
  testpeers::HangUpRelay relay("RCPT", GetParam().reply, false);
  CEmailSender sender("127.0.0.1", relay.Port(), "", "", &log, Fast());
  sender.SetRefusalFinal(GetParam().refusalFinal);
  EXPECT_ANY_THROW(sender.SendMessage("gw@velumo.test", {"jo@example.com"}, "s", u"b"));
  EXPECT_EQ(sender.FailsAgain(), GetParam().forGood);
  // The relay's own words, whichever client heard them (the mail layer's said "Weird server
  // reply" for a refused message).
  std::string reply = GetParam().reply;
  EXPECT_EQ(sender.Refusal(), reply.substr(0, reply.size() - 2));
  EXPECT_EQ(LogText().find("SendMessageInternal Entry") == std::string::npos,
            GetParam().refusalFinal)
      << LogText();
}
INSTANTIATE_TEST_SUITE_P(Replies, CEmailSenderRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

// A recipient without a domain was skipped and DATA sent all the same (503 from the relay, the
// report lost). No way can write it: neither is tried, the server is not reached.
TEST_F(CEmailSenderTest, ARecipientNoPathCanCarryFailsBeforeTheServerIsReached) {
  testpeers::LoopbackServer server([](PeerConnection& c) { c.Write("554 not for you\r\n"); });
  CEmailSender sender("127.0.0.1", server.Port(), "", "", &log, Fast());
  try {
    sender.SendMessage("gw@velumo.test", {"Jo <foo>"}, "s", u"b");
    ADD_FAILURE() << "sent";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Description(), "'foo' cannot be written as an SMTP path: it has no domain");
  }
  EXPECT_TRUE(sender.AddressUnwritable());
  EXPECT_TRUE(sender.FailsAgain());
  EXPECT_EQ(server.AcceptedCount(), 0);
  EXPECT_EQ(LogText().find("SendMessageInternal"), std::string::npos) << LogText();
}

// Whichever way sent it, a message whose end went out and whose answer did not come is told
// apart from one the relay never had: the report queue sent the first again (stored twice).
// A relay that closed at DATA before its 354 was said to have been handed the message.
struct HandOver {
  const char* name;
  testpeers::LateRelay::Step step;
  testpeers::LateRelay::Way way;
  bool builtIn;
  bool unknown;
};
void PrintTo(const HandOver& h, std::ostream* out) { *out << h.name; }
const HandOver kHandOvers[] = {
    {"MailLayerClosedAfterTheEnd", testpeers::LateRelay::Step::End,
     testpeers::LateRelay::Way::HangUp, false, true},
    {"MailLayerSilentAfterTheEnd", testpeers::LateRelay::Step::End,
     testpeers::LateRelay::Way::Silent, false, true},
    {"MailLayerClosedAtData", testpeers::LateRelay::Step::Data, testpeers::LateRelay::Way::HangUp,
     false, false},
    {"BuiltInClosedAfterTheEnd", testpeers::LateRelay::Step::End, testpeers::LateRelay::Way::HangUp,
     true, true},
    {"BuiltInSilentAfterTheEnd", testpeers::LateRelay::Step::End, testpeers::LateRelay::Way::Silent,
     true, true},
    {"BuiltInClosedAtData", testpeers::LateRelay::Step::Data, testpeers::LateRelay::Way::HangUp,
     true, false},
};
class CEmailSenderHandOver : public CEmailSenderTest,
                             public testing::WithParamInterface<HandOver> {};
// Whether or not the caller takes a refusal as final (alerts do not): an alert whose end went
// out unanswered was sent again by the built-in client.
TEST_P(CEmailSenderHandOver, UnknownOnlyOnceTheEndWentOut) {
  for (const bool refusalFinal : {true, false}) {
    SCOPED_TRACE(refusalFinal ? "refusal final" : "refusal tried the other way");
    const HandOver& h = GetParam();
    testpeers::LateRelay relay(h.step, h.way);
    EmailTimeouts timeouts = Fast();
    timeouts.smtp.endMs = 1000;
    CEmailSender sender("127.0.0.1", relay.Port(), "", "", &log, timeouts);
    sender.SetRefusalFinal(refusalFinal);
    std::string failure;
    try {
      if (h.builtIn)
        sender.SendMessageInternal("gw@velumo.test", {"jo@example.com"}, "s", u"report");
      else
        sender.SendMessage("gw@velumo.test", {"jo@example.com"}, "s", u"report");
    } catch (const platform::com::ComError& e) {
      failure = e.Description();
    } catch (const kelvor::SocketException& e) {
      failure = e.what();
    }
    EXPECT_EQ(sender.HandOverUnknown(), h.unknown) << failure;
    EXPECT_EQ(failure.starts_with("The message was handed over to 127.0.0.1, but no answer came ("),
              h.unknown)
        << failure;
    relay.Lines(1);
    // One message: the other way does not try it again.
    EXPECT_EQ(relay.Stored(), h.unknown ? 1 : 0);
    if (refusalFinal || h.unknown) {
      EXPECT_EQ(LogText().find("SendMessageInternal Entry") == std::string::npos, !h.builtIn)
          << LogText();
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Relays, CEmailSenderHandOver, testing::ValuesIn(kHandOvers),
                         [](const auto& i) { return std::string(i.param.name); });

// Automatic responses (RFC 3834) go with the null reverse path and say so in a header; From
// stays the sender's. Other mails keep their reverse path.
TEST_F(CEmailSenderTest, AnAutomaticResponseGoesWithTheNullReversePath) {
  testpeers::SmtpPeer peer;
  int n = 0;
  for (const bool builtIn : {false, true}) {
    for (const bool response : {true, false}) {
      SCOPED_TRACE(std::string(builtIn ? "built-in" : "mail layer") +
                   (response ? ", response" : ", other"));
      CEmailSender sender("127.0.0.1", peer.Port(), "", "", &log, Fast());
      sender.SetAutomaticResponse(response);
      if (builtIn)
        sender.SendMessageInternal("Gateway <gw@velumo.test>", {"jo@example.com"}, "s", u"r");
      else
        sender.SendMessage("Gateway <gw@velumo.test>", {"jo@example.com"}, "s", u"r");
      const testpeers::ReceivedMail mail = peer.WaitForMail(++n);
      EXPECT_EQ(mail.from, response ? "<>" : "gw@velumo.test");
      EXPECT_NE(mail.content.find("\r\nFrom: Gateway <gw@velumo.test>\r\n"), std::string::npos)
          << mail.content;
      EXPECT_EQ(mail.content.find("\r\nAuto-Submitted: auto-replied\r\n") != std::string::npos,
                response)
          << mail.content;
    }
  }
}

TEST(CEmailSenderUsingTemplate, FillsEveryOccurrenceAndKeepsUnknownTags) {
  std::map<std::string, std::string> tags = {{"A", "<B>"}, {"B", "bee"}, {"Name", "Grüße"}};
  EXPECT_EQ(CEmailSenderUsingTemplate::FillSubject("<Name>/<Name> <A> <Unknown>", tags),
            "Grüße/Grüße bee <Unknown>");
  // "B" comes after "A" in the map, so the value of A is filled again; "A" is not revisited.
  tags = {{"A", "x"}, {"B", "<A>"}};
  EXPECT_EQ(CEmailSenderUsingTemplate::FillBody(u"<B>\n<A>", tags), u"<A>\nx");
  tags = {{"Name", "Grüße €"}};
  EXPECT_EQ(CEmailSenderUsingTemplate::FillBody(u"Hi <Name>!", tags), u"Hi Grüße €!");
}

}  // namespace
