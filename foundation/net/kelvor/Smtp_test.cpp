/*
 * Checks the built-in SMTP client from both ends: what a loopback server received, and what the
 * client threw, logged or reports afterwards. ScriptedSmtpServer records a whole dialogue; tests
 * about timing, split replies or hang-ups use handlers or relays of their own. The client greets
 * in its constructor and says QUIT in its destructor, so many tests put it in an inner block:
 * leaving the block completes the dialogue, and only then is the transcript or the log read. One
 * parameterized test sends the same addresses through the mail layer's client too and expects
 * equal envelopes.
 */
#include "foundation/net/kelvor/Smtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"
#include "platform/mail/SmtpSender.h"
#include "platform/mail/testing/HeaderForms.h"
#include "platform/sync/StopRequest.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/HangUpRelay.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace forms = platform::mail::testing;
using testpeers::LoopbackServer;
using testpeers::PeerConnection;

// Generous enough for a loaded machine; the silent-server case shortens the greeting's wait.
kelvor::SocketTimeouts Fast() { return {3000, 3000, 3000, 3000}; }

// The name the client introduces itself with on 127.0.0.1.
std::string LoopbackName() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST];
  // With NI_NAMEREQD the lookup fails when the address has no name, instead of giving the number
  // as text; the return below covers that case. Asking the system keeps the expected HELO line
  // independent of how a machine names its loopback address.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) == 0)
    return name;
  return "127.0.0.1";
}

using Replies = std::map<std::string, std::string>;

// What a scripted server received: every command line, and the data up to ".\r\n".
struct Transcript {
  // The lines keep their "\r\n", so the tests also check the line ends.
  std::vector<std::string> commands;
  std::string data;
};

// A server that greets with `greeting`, answers each command with the reply the script gives
// for its verb ("250 OK\r\n" when none), and reads the data after DATA.
class ScriptedSmtpServer {
 public:
  explicit ScriptedSmtpServer(Replies replies, std::string greeting = "220 peer.test ready\r\n")
      : m_replies(std::move(replies)),
        m_greeting(std::move(greeting)),
        m_server([this](PeerConnection& c) { Serve(c); }) {}
  uint16_t Port() const { return m_server.Port(); }
  // Blocks until Serve has finished, which takes a QUIT or the end of the connection, so the
  // client must be gone first. A promise gives out its future once: call this once per server.
  Transcript Wait() { return m_done.get_future().get(); }

 private:
  void Serve(PeerConnection& c) {
    Transcript t;
    c.Write(m_greeting);
    for (;;) {
      std::string line = c.ReadLine();
      if (line.empty()) break;
      t.commands.push_back(line);
      // The verb ends at a blank, a colon or the line end: "MAIL FROM:<a@b>\r\n" gives "MAIL" and
      // "DATA\r\n" gives "DATA".
      std::string verb = line.substr(0, line.find_first_of(" :\r"));
      auto it = m_replies.find(verb);
      std::string reply = it == m_replies.end() ? "250 OK\r\n" : it->second;
      // Message lines follow only a 354. After a refused DATA the next line is read as a command
      // again.
      if (verb == "DATA" && reply.starts_with("354")) {
        c.Write(reply);
        // The data is recorded as it came over the wire, with the doubled dots still in it. The
        // empty-string check ends the loop when the client goes away in the middle of a message.
        for (std::string d; (d = c.ReadLine()) != ".\r\n" && !d.empty();) t.data += d;
        // "END" is not a command but the script's key for the reply to the finished message.
        reply = m_replies.count("END") ? m_replies["END"] : "250 Queued\r\n";
      }
      c.Write(reply);
      if (verb == "QUIT") break;
    }
    // Reached with or without a QUIT, so Wait also returns after a client that just closed. A
    // promise takes one value, so a server object is good for one connection.
    m_done.set_value(t);
  }
  std::map<std::string, std::string> m_replies;
  std::string m_greeting;
  std::promise<Transcript> m_done;
  // Declared last, so that the script, the greeting and the promise exist before a connection can
  // reach Serve, which uses all three.
  LoopbackServer m_server;
};

class SmtpTest : public testing::Test {
 protected:
  SmtpTest() {
    log.Open(dir.Path() + "/smtp.log");
    // Without timestamps the log text is the same on every run and can be compared literally.
    log.EnableTimestamps(false);
  }
  std::string LogText() const {
    std::ifstream in(dir.Path() + "/smtp.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Declared before the log: members are destroyed in reverse order, so the log goes before the
  // directory that holds its file.
  testpeers::TempDir dir;
  CLogFile log;
};

// The greeting has two lines. The constructor takes the first as the greeting, sends HELO, and
// then skips further lines that start with "220" until HELO's own reply comes; the log order
// checked at the end shows this.
TEST_F(SmtpTest, SpeaksTheExactDialogue) {
  ScriptedSmtpServer server(Replies{{"DATA", "354 go ahead\r\n"}, {"QUIT", "221 bye\r\n"}},
                            "220-peer.test first\r\n220 peer.test second\r\n");
  {
    kelvor::Smtp smtp("127.0.0.1", server.Port(), &log, Fast());
    smtp.SetFrom("Velumo <alerts@velumo.test>");
    // The blank entry vanishes altogether. "Ops Team" names no address, so it gets no RCPT TO, but
    // it stays in the To header.
    smtp.SetTo({" Ops <ops@velumo.test> ", "", "Ops Team", "jg@velumo.test"});
    // The CR and the LF each become a blank, so the subject cannot start a new header line; hence
    // the two blanks in "Disk  full".
    smtp.SetSubject("Disk\r\nfull");
    smtp.SetBody("line 1\n.\n.leading dot\nlast");
    smtp.SendMail();
  }
  Transcript t = server.Wait();
  EXPECT_EQ(t.commands, (std::vector<std::string>{
                            "HELO " + LoopbackName() + "\r\n", "MAIL FROM:<alerts@velumo.test>\r\n",
                            "RCPT TO:<ops@velumo.test>\r\n", "RCPT TO:<jg@velumo.test>\r\n",
                            "DATA\r\n", "QUIT\r\n"}));
  // The line "." arrives as ".." and ".leading dot" as "..leading dot"; bare line feeds have
  // become CRLF. The last body line has no line end of its own and gets one before the final ".".
  EXPECT_EQ(t.data,
            "Subject: Disk  full\r\nTo: Ops <ops@velumo.test>, Ops Team, jg@velumo.test\r\n"
            "From: Velumo <alerts@velumo.test>\r\n\r\n"
            "line 1\r\n..\r\n..leading dot\r\nlast\r\n");
  std::string port = std::to_string(server.Port());
  // A traced line keeps its own "\r\n" and the log adds a line feed, which gives the "\r\n\n"
  // pairs.
  EXPECT_EQ(LogText().substr(0, LogText().find("TX: MAIL")),
            "TR: Smtp::Smtp Entry\nTR: Socket::Connect Entry (Addr=127.0.0.1,Port=" + port +
                ")\nTR: Calling connect\nTR: Socket::Connect Exit\n"
                "RX: 220-peer.test first\r\n\nTX: HELO " +
                LoopbackName() +
                "\r\n\nRX: 220 peer.test second\r\n\nRX: 250 OK\r\n\nTR: Smtp::Smtp Exit\n"
                "TR: Smtp::Send Entry\n");
}

TEST_F(SmtpTest, NonAsciiMessageCarriesMimeHeaders) {
  ScriptedSmtpServer server(Replies{{"DATA", "354 go ahead\r\n"}, {"QUIT", "221 bye\r\n"}});
  {
    kelvor::Smtp smtp("127.0.0.1", server.Port(), nullptr, Fast());
    smtp.SetFrom("alerts@velumo.test");
    smtp.SetTo({"Jürgen <jg@velumo.test>"});
    smtp.SetSubject("Störung");
    smtp.SetBody("Grüße\n.");
    smtp.SendMail();
  }
  // Text beyond ASCII brings in the MIME headers. In the subject "ö" is the two UTF-8 bytes C3 B6,
  // written =C3=B6; in To just the display name is encoded, and the address stays readable. The
  // final "." of the body is stuffed here as well.
  EXPECT_EQ(server.Wait().data,
            "Subject: =?UTF-8?Q?St=C3=B6rung?=\r\nTo: =?UTF-8?Q?J=C3=BCrgen?= <jg@velumo.test>\r\n"
            "From: alerts@velumo.test\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Gr=C3=BC=C3=9Fe\r\n..\r\n");
}

TEST_F(SmtpTest, JoinsSplitRepliesAndServesBufferedOnes) {
  std::promise<void> done;
  LoopbackServer server([&](PeerConnection& c) {
    // The greeting comes in two pieces, so the client has to join "22" and "0 split" before it can
    // check the code.
    c.Write("22");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Write("0 split\r\n");
    c.ReadLine();                        // HELO
    // Both replies go out in one write. The constructor uses "250 hi" for HELO, and "250 early"
    // waits in the buffer until MAIL FROM has been sent.
    c.Write("250 hi\r\n250 early\r\n");  // the MAIL FROM reply comes ahead of its command
    c.ReadLine();                        // MAIL FROM
    c.ReadLine();                        // RCPT TO
    c.Write("550 5.1.1 No such user\r\n");
    // A refusal is still an answer, so the dialogue is in step and the destructor sends QUIT.
    c.ReadLine();  // QUIT
    c.Write("221 bye\r\n");
    done.set_value();
  });
  kelvor::Smtp smtp("127.0.0.1", server.Port(), &log, Fast());
  // Level 2 adds the socket's detailed lines, among them the "returned from buffer" line looked
  // for below.
  smtp.SetTraceLevel(2);
  // Words without an address give the null reverse path, so the trace shows "MAIL FROM:<>" and the
  // send goes on.
  smtp.SetFrom("no address");
  smtp.SetTo({"x@velumo.test"});
  try {
    smtp.Send("Subject: x\r\n\r\nbody\r\n.\r\n");
    FAIL() << "550 accepted";
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), "550 5.1.1 No such user");
  }
  std::string trace = LogText();
  EXPECT_NE(trace.find("RX: 220 split\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TX: MAIL FROM:<>\r\n\nTR: Socket::Write Exit\nTR: Socket::Response Entry\n"
                       "TR: Socket::Response Exit (Response returned from buffer)\nRX: 250 early"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("EX: Standard Exception raised\nFunction: Smtp::Send\nDescription: "
                       "550 5.1.1 No such user"),
            std::string::npos)
      << trace;
}

struct FailureCase {
  const char* name;
  std::function<void(PeerConnection&)> serve;
  const char* text;  // the exception text, or its start when it ends in "("
};

// Two cases end without a reply line and carry the socket's own text; the other two carry the
// server's refusal without its line end. The silent server holds on for 5 s, well past the wait
// set in the test, so the client gives up first.
const FailureCase kFailures[] = {
    {"SilentServer", [](PeerConnection& c) { c.WaitForPeerClose(5000); },
     "socket read failed (Overall Timeout)"},
    {"ClosedWithoutReply", [](PeerConnection& c) { c.Close(); },
     "no response from server (the server closed the connection)"},
    {"RefusedGreeting", [](PeerConnection& c) { c.Write("554 go away\r\n"); }, "554 go away"},
    {"RefusedHelo",
     [](PeerConnection& c) {
       c.Write("220 hi\r\n");
       c.ReadLine();
       c.Write("501 bad name\r\n");
     },
     "501 bad name"},
};
class SmtpConstructorFailure : public testing::TestWithParam<FailureCase> {};
TEST_P(SmtpConstructorFailure, ThrowsItsText) {
  LoopbackServer server(GetParam().serve);
  const bool silent = std::string(GetParam().name) == "SilentServer";
  platform::mail::SmtpWaits waits;
  // Just the silent case needs a short wait; the other servers answer or close at once.
  if (silent) waits.greetingMs = 400;
  auto start = std::chrono::steady_clock::now();
  try {
    kelvor::Smtp smtp("127.0.0.1", server.Port(), nullptr, Fast(), nullptr, waits);
    FAIL() << "constructed";
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), GetParam().text);
  }
  if (silent) {
    // There is a lower bound but no upper one, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  }
}
// The case name becomes part of the test name, for which googletest wants letters and digits
// without blanks.
INSTANTIATE_TEST_SUITE_P(Cases, SmtpConstructorFailure, testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SmtpConnect, UnreachableAndUnknownServersFailWithSocketErrors) {
  try {
    kelvor::Smtp smtp("127.0.0.1", testpeers::UnusedLoopbackPort(), nullptr, Fast());
    FAIL();
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), "connection to host failed (Connection refused)");
  }
  try {
    // The top-level domain "invalid" is reserved and does not resolve.
    kelvor::Smtp smtp("no-such-host.invalid", 25, nullptr, Fast());
    FAIL();
  } catch (const kelvor::SocketException& e) {
    // The resolver's reason in words ("Name or service not known"), not a Windows number.
    const std::string text = e.what();
    // "invalid server (" has 16 characters, so index 16 is the first character of the reason; a
    // letter there means words and not an error number. The size check comes first and guards the
    // index.
    EXPECT_TRUE(text.starts_with("invalid server (") && text.size() > 16 &&
                std::isalpha(static_cast<unsigned char>(text[16])))
        << text;
  }
}

TEST_F(SmtpTest, RefusedQuitIsLoggedNotThrown) {
  ScriptedSmtpServer server(Replies{{"QUIT", "500 what\r\n"}});
  // The client is destroyed at the end of the inner braces, so the refused QUIT happens inside the
  // checked statement.
  EXPECT_NO_THROW({ kelvor::Smtp smtp("127.0.0.1", server.Port(), &log, Fast()); });
  EXPECT_EQ(server.Wait().commands.back(), "QUIT\r\n");
  EXPECT_NE(LogText().find("EX: Standard Exception raised\nFunction: Smtp::~Smtp\n"
                           "Description: 500 what"),
            std::string::npos)
      << LogText();
}

TEST_F(SmtpTest, StopEndsAWaitForAReplyAndSkipsQuit) {
  std::promise<void> mailFromArrived;
  std::promise<std::vector<std::string>> afterMailFrom;
  LoopbackServer server([&](PeerConnection& c) {
    c.Write("220 hi\r\n");
    c.ReadLine();
    c.Write("250 hello\r\n");
    c.ReadLine();  // MAIL FROM: never answered
    // Tells the test that MAIL FROM has arrived, so that the stop is requested when Send has
    // nothing left to do but wait for this reply.
    mailFromArrived.set_value();
    std::vector<std::string> lines;
    // Collects whatever comes until the client closes; a QUIT would show up here.
    for (std::string line; !(line = c.ReadLine()).empty();) lines.push_back(line);
    afterMailFrom.set_value(lines);
  });
  platform::sync::StopRequest stop;
  const kelvor::SocketTimeouts minute{60000, 60000, 60000, 60000};
  // Held by pointer so that the test can destroy the client at a chosen moment, while the server,
  // the promises and the stop still exist.
  auto smtp = std::make_unique<kelvor::Smtp>("127.0.0.1", server.Port(), &log, minute, &stop);
  smtp->SetFrom("a@velumo.test");
  smtp->SetTo({"b@velumo.test"});
  auto send = std::async(std::launch::async, [&] { smtp->SendMail(); });
  mailFromArrived.get_future().get();
  stop.Request();
  // Against the minute-long time-outs, an ignored stop cannot end the send this soon.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  try {
    send.get();
    FAIL() << "sent";
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), "socket operation stopped (Interrupted system call)");
  }
  // The destructor sees the stop, skips QUIT and closes the socket. That close ends the server's
  // reading loop, so this line must come before the wait for its lines.
  smtp.reset();
  EXPECT_EQ(afterMailFrom.get_future().get(), std::vector<std::string>{}) << "no QUIT after a stop";
  // A stopped client does not connect at all.
  EXPECT_THROW(kelvor::Smtp("127.0.0.1", server.Port(), nullptr, minute, &stop),
               kelvor::SocketException);
  // The second client threw before it connected, so the server has still accepted a single
  // connection.
  EXPECT_EQ(server.AcceptedCount(), 1);
}

// The client folded nothing: a relay that keeps to RFC 5322's 998 octets refused (554) a From,
// To or Subject of a thousand characters, and a body line as long.
TEST_F(SmtpTest, StrictRelayTakesEveryLongHeaderFormAndALongBodyLine) {
  testpeers::SmtpPeerOptions o;
  // The relay's limit is the one for a line without its CRLF, so a header that is not folded or a
  // long raw body line is refused.
  o.maxLineOctets = 998;
  testpeers::SmtpPeer relay(o);
  int sent = 0;
  for (const forms::HeaderForm& form : forms::HeaderForms()) {
    SCOPED_TRACE(form.label);
    kelvor::Smtp smtp("127.0.0.1", relay.Port(), nullptr, Fast());
    smtp.SetFrom(form.from);
    smtp.SetTo(form.to);
    smtp.SetSubject(form.subject);
    smtp.SetBody("Report body");
    // The composed text is checked before sending and the received text after it, which tells a
    // fault in composing from one in sending.
    EXPECT_EQ(forms::FormFaults(form, smtp.ComposeMessage()), "");
    ASSERT_NO_THROW(smtp.SendMail());
    EXPECT_EQ(forms::FormFaults(form, relay.WaitForMail(++sent).content), "");
  }
  // 1200 characters of plain ASCII: length alone, not the character set, has to bring in the
  // transfer encoding.
  const std::string line(1200, 'x');
  {
    kelvor::Smtp smtp("127.0.0.1", relay.Port(), nullptr, Fast());
    smtp.SetFrom("gw@velumo.test");
    smtp.SetTo({"jo@example.com"});
    smtp.SetSubject("Report");
    smtp.SetBody(line + "\nend");
    ASSERT_NO_THROW(smtp.SendMail());
  }
  const std::string content = relay.WaitForMail(++sent).content;
  EXPECT_NE(content.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n"), std::string::npos)
      << content.substr(0, 400);
  EXPECT_EQ(relay.RefusedCount(), 0);
}

// A QUIT on a connection the relay had closed after its answer failed, and wrote an event-log
// record of its own; one that announced its close (421) likewise. QUIT goes only on a
// connection still open.
class SmtpHangUp : public SmtpTest, public testing::WithParamInterface<testpeers::HangUpCase> {};
TEST_P(SmtpHangUp, NoQuitOnAClosedConnection) {
  testpeers::HangUpRelay relay(GetParam().at, GetParam().reply, GetParam().hangUp);
  bool sent = false;
  {
    kelvor::Smtp smtp("127.0.0.1", relay.Port(), &log, Fast());
    smtp.SetFrom("gw@velumo.test");
    smtp.SetTo({"jo@example.com"});
    try {
      smtp.SendMail();
      sent = true;
    } catch (const kelvor::SocketException& e) {
      // The exception holds the reply without its line end, so the end is added back for the
      // comparison.
      EXPECT_EQ(e.what() + std::string("\r\n"), GetParam().reply);
      // atoi stops at the first character that is not a digit: "550 5.1.1 No such user" would give
      // 550.
      EXPECT_EQ(smtp.RefusalCode(), std::atoi(GetParam().reply));
    }
  }
  EXPECT_EQ(sent, std::string(GetParam().reply).starts_with("250"));
  EXPECT_EQ(relay.LinesAfterReply(), GetParam().after);
  // The destructor's name gets into the log when its QUIT fails, so its absence means that no
  // failed QUIT was recorded.
  EXPECT_EQ(LogText().find("Smtp::~Smtp"), std::string::npos) << LogText();
  // Compares two truth values: the trace line must be there exactly when the case expects no
  // further line at the relay.
  EXPECT_EQ(
      LogText().find("TR: The server closed the connection; no QUIT is sent") != std::string::npos,
      GetParam().after.empty())
      << LogText();
}
INSTANTIATE_TEST_SUITE_P(Relays, SmtpHangUp, testing::ValuesIn(testpeers::HangUpCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// The paths both clients write, as a real server (Python's aiosmtpd) reads them back. A quoted
// local part found no address (the built-in client sent no RCPT and DATA all the same; the
// relay answered 503 and the report was lost).
struct EnvelopeCase {
  const char* name;
  std::string from, to;                  // the mailbox texts given to the client
  std::string envelopeFrom, envelopeTo;  // as the server records them
};
// googletest calls this to print a parameter; the name reads better in a failure message than the
// bytes of the struct.
void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }
// Quotes stay where the local part needs them, as around a blank, and go where it does not: "gw"
// in quotes arrives as gw. A source route in front of the mailbox is dropped, a domain beyond
// ASCII arrives in its xn-- form, and an empty sender is recorded as "<>".
const EnvelopeCase kEnvelopes[] = {
    {"QuotedLocalParts", "\"System Administrator\"@example.com", "Jo <\"07700 900123\"@gw.test>",
     "\"System Administrator\"@example.com", "\"07700 900123\"@gw.test"},
    {"QuotedPairs", "gw@velumo.test", "<\"a\\\"b\"@x.test>", "gw@velumo.test", "\"a\\\"b\"@x.test"},
    {"NeedlessQuotesAndARoute", "<\"gw\"@velumo.test>", "<@relay.test:jo@example.com>",
     "gw@velumo.test", "jo@example.com"},
    // libcurl cuts a path at its first '@' and joins it again (its IDN step sees only the rest).
    {"AtSignInAQuotedLocalPart", "gw@velumo.test", "\"jo@bank.example\"@ex\xC3\xA4mple.com",
     "gw@velumo.test", "\"jo@bank.example\"@xn--exmple-cua.com"},
    {"NullSenderAndAnAddressLiteral", "", "jo@[127.0.0.1]", "<>", "jo@[127.0.0.1]"},
    {"UnicodeDomain", "gw@velumo.test", "jo@ex\xC3\xA4mple.com", "gw@velumo.test",
     "jo@xn--exmple-cua.com"},
};
class ClientPaths : public SmtpTest, public testing::WithParamInterface<EnvelopeCase> {};
TEST_P(ClientPaths, ReachTheServerAsWritten) {
  testpeers::SmtpPeer peer;
  const EnvelopeCase& c = GetParam();
  {
    kelvor::Smtp smtp("127.0.0.1", peer.Port(), &log, Fast());
    smtp.SetFrom(c.from);
    smtp.SetTo({c.to});
    smtp.SetBody("built-in");
    smtp.SendMail();
  }
  platform::mail::SmtpServer server;
  server.host = "127.0.0.1";
  server.port = peer.Port();
  const platform::mail::SendResult sent =
      platform::mail::SendMail(server, {c.from, {c.to}, "s", "mail layer"});
  EXPECT_EQ(sent.failure, platform::mail::MailFailure::None) << sent.text;
  // Mail 1 came from the built-in client and mail 2 from the mail layer; one expected envelope
  // serves both.
  for (int n : {1, 2}) {
    const testpeers::ReceivedMail mail = peer.WaitForMail(n);
    EXPECT_EQ(mail.from, c.envelopeFrom) << n;
    EXPECT_EQ(mail.to, std::vector<std::string>{c.envelopeTo}) << n;
  }
}
INSTANTIATE_TEST_SUITE_P(Forms, ClientPaths, testing::ValuesIn(kEnvelopes),
                         [](const auto& i) { return std::string(i.param.name); });

// A recipient that no path can carry fails the message before MAIL FROM: no DATA goes out
// without it (the design skipped it and sent DATA; the relay answered 503).
TEST_F(SmtpTest, ARecipientNoPathCanCarryFailsBeforeMailFrom) {
  // Commands missing from the script are answered with 250, so if MAIL FROM does not appear, the
  // client itself held it back.
  ScriptedSmtpServer server(Replies{{"QUIT", "221 bye\r\n"}});
  {
    kelvor::Smtp smtp("127.0.0.1", server.Port(), &log, Fast());
    smtp.SetFrom("gw@velumo.test");
    // The good recipient comes first, which shows that the paths are all worked out before the
    // first command, not one by one while sending.
    smtp.SetTo({"ops@velumo.test", "foo"});
    try {
      smtp.SendMail();
      ADD_FAILURE() << "sent";
    } catch (const kelvor::SocketException& e) {
      EXPECT_STREQ(e.what(), "'foo' cannot be written as an SMTP path: it has no domain");
    }
    EXPECT_TRUE(smtp.AddressUnwritable());
  }
  // No reply was missed, so QUIT still goes out; between HELO and QUIT the server saw nothing.
  EXPECT_EQ(server.Wait().commands,
            (std::vector<std::string>{"HELO " + LoopbackName() + "\r\n", "QUIT\r\n"}));
}

}  // namespace
