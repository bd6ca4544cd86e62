#include "platform/mail/SmtpSender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/http/InternetErrors.h"
#include "platform/mail/testing/HeaderForms.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/HangUpRelay.h"
#include "tools/testpeers/LateRelay.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

using namespace platform::mail;
namespace forms = platform::mail::testing;
using testpeers::SmtpPeer;
using testpeers::SmtpPeerOptions;

OutgoingMail Utf8Mail() {
  return {"Velumo Alerts <alerts@velumo.test>",
          {"ops@velumo.test", "no address here", "Jürgen Groß <jg@velumo.test>"},
          "Störung: Gerät 2",
          "Grüße\n.\nEnde"};
}

SmtpServer Server(const std::string& host, int port) {
  SmtpServer s;
  s.host = host;
  s.port = port;
  s.connectTimeoutMs = 5000;
  s.waits = {10000, 10000, 10000, 10000, 10000, 10000, 10000};
  return s;
}

// A server on loopback whose every wait is a minute long: a stop must end them much sooner.
SmtpServer MinuteLong(int port) {
  SmtpServer s = Server("127.0.0.1", port);
  s.connectTimeoutMs = 60000;
  s.waits = {60000, 60000, 60000, 60000, 60000, 60000, 60000};
  return s;
}

std::string Header(const std::string& message, const std::string& name) {
  size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<missing>";
  at += name.size() + 4;
  return message.substr(at, message.find("\r\n", at) - at);
}

std::string BodyOf(const std::string& message) {
  return message.substr(message.find("\r\n\r\n") + 4);
}

// Points libcurl at the test certificate while a test runs.
struct TrustedCertificate {
  explicit TrustedCertificate(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedCertificate() { unsetenv("SSL_CERT_FILE"); }
};

class SmtpSenderTest : public ::testing::Test {
 protected:
  testpeers::TempDir dir;
  testpeers::Certificate cert = testpeers::MakeSelfSignedCertificate(dir.Path());
  std::vector<std::string> trace;
  TraceSink Sink() {
    return [this](const std::string& line) { trace.push_back(line); };
  }
  std::string Trace() const {
    std::string all;
    for (const auto& l : trace) all += l + "\n";
    return all;
  }
};

TEST_F(SmtpSenderTest, PlainServerGetsUtf8MessageWithEncodedHeaders) {
  SmtpPeer peer;
  SendResult r = SendMail(Server("127.0.0.1", peer.Port()), Utf8Mail(), Sink());
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.text;
  auto mail = peer.WaitForMail(1);
  EXPECT_EQ(mail.from, "alerts@velumo.test");
  EXPECT_EQ(mail.to, (std::vector<std::string>{"ops@velumo.test", "jg@velumo.test"}));
  EXPECT_FALSE(mail.tls);
  EXPECT_EQ(Header(mail.content, "From"), "Velumo Alerts <alerts@velumo.test>");
  EXPECT_EQ(Header(mail.content, "To"),
            "ops@velumo.test, =?UTF-8?Q?J=C3=BCrgen_Gro=C3=9F?= <jg@velumo.test>");
  EXPECT_EQ(Header(mail.content, "Subject"), "=?UTF-8?Q?St=C3=B6rung=3A_Ger=C3=A4t?= 2");
  EXPECT_EQ(Header(mail.content, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Header(mail.content, "Content-Transfer-Encoding"), "quoted-printable");
  // The lone "." line arrives as it was written: the transport stuffed and unstuffed it.
  EXPECT_EQ(BodyOf(mail.content), "Gr=C3=BC=C3=9Fe\r\n.\r\nEnde\r\n");
  EXPECT_NE(Trace().find("TX: MAIL FROM:<alerts@velumo.test>"), std::string::npos) << Trace();
}

TEST_F(SmtpSenderTest, StartTlsIsUsedWithoutCredentialsEvenForUntrustedCertificate) {
  SmtpPeerOptions o;
  o.tls = &cert;
  SmtpPeer peer(o);
  SendResult r = SendMail(Server("127.0.0.1", peer.Port()), Utf8Mail());
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.text;
  auto mail = peer.WaitForMail(1);
  EXPECT_TRUE(mail.tls);
  EXPECT_EQ(mail.login, "");
}

TEST_F(SmtpSenderTest, AuthenticatesOverTlsAndMasksTheExchange) {
  SmtpPeerOptions o;
  o.tls = &cert;
  o.user = "velumo";
  o.password = "s3cret-Pw";
  SmtpPeer peer(o);
  TrustedCertificate trusted(cert.certFile);
  SmtpServer s = Server("localhost", peer.Port());
  s.username = "velumo";
  s.password = "s3cret-Pw";
  SendResult r = SendMail(s, Utf8Mail(), Sink());
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.text << "\n" << Trace();
  auto mail = peer.WaitForMail(1);
  EXPECT_TRUE(mail.tls);
  EXPECT_EQ(mail.login, "velumo");
  EXPECT_NE(Trace().find("TX: STARTTLS"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("TX: AUTH PLAIN\nRX: 334 \nTX: ****\nRX: 235"), std::string::npos)
      << Trace();
  // Neither the password nor its base64 form ("\0velumo\0s3cret-Pw") is traced.
  EXPECT_EQ(Trace().find("s3cret"), std::string::npos);
  EXPECT_EQ(Trace().find("AHZlbHVtbwBzM2NyZXQtUHc="), std::string::npos);
}

TEST_F(SmtpSenderTest, RefusedCredentialsAreAnAuthenticationFailure) {
  SmtpPeerOptions o;
  o.tls = &cert;
  o.user = "velumo";
  o.password = "right";
  SmtpPeer peer(o);
  TrustedCertificate trusted(cert.certFile);
  SmtpServer s = Server("127.0.0.1", peer.Port());
  s.username = "velumo";
  s.password = "wrong";
  SendResult r = SendMail(s, Utf8Mail());
  EXPECT_EQ(r.failure, MailFailure::Authentication);
  EXPECT_EQ(r.error, ERROR_INTERNET_LOGIN_FAILURE);
  EXPECT_NE(r.text.find("535"), std::string::npos) << r.text;
  EXPECT_EQ(peer.MailCount(), 0);
}

TEST_F(SmtpSenderTest, LoopbackServerWithoutTlsMayAuthenticate) {
  SmtpPeerOptions o;
  o.user = "velumo";
  o.password = "pw";
  o.authWithoutTls = true;
  SmtpPeer peer(o);
  SmtpServer s = Server("127.0.0.1", peer.Port());
  s.username = "velumo";
  s.password = "pw";
  SendResult r = SendMail(s, Utf8Mail());
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.text;
  EXPECT_EQ(peer.WaitForMail(1).login, "velumo");
}

std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    found = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  }
  freeifaddrs(list);
  return found;
}

TEST_F(SmtpSenderTest, CredentialsNeverGoInTheClearToOtherHosts) {
  std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  SmtpPeerOptions o;
  o.host = address;
  o.user = "velumo";
  o.password = "pw";
  o.authWithoutTls = true;
  SmtpPeer peer(o);
  SmtpServer s = Server(address, peer.Port());
  s.username = "velumo";
  s.password = "pw";
  SendResult r = SendMail(s, Utf8Mail(), Sink());
  EXPECT_EQ(r.failure, MailFailure::Authentication);
  EXPECT_EQ(r.text,
            "SMTP server " + address + " offers no STARTTLS; the credentials were not sent");
  EXPECT_EQ(Trace().find("TX: AUTH"), std::string::npos) << Trace();
  EXPECT_EQ(peer.MailCount(), 0);
}

TEST_F(SmtpSenderTest, UnreachableServerIsAConnectFailure) {
  SendResult r = SendMail(Server("127.0.0.1", testpeers::UnusedLoopbackPort()), Utf8Mail());
  EXPECT_EQ(r.failure, MailFailure::Connect);
  EXPECT_EQ(r.error, ERROR_INTERNET_CANNOT_CONNECT);
}

// A refused message was told in the library's words ("Weird server reply (554 5.7.1 ...)").
TEST_F(SmtpSenderTest, ARefusalIsTheServersOwnReply) {
  for (const auto& [at, reply] : {std::pair{"RCPT", "550 5.1.1 No such user"},
                                  std::pair{".", "554 5.7.1 Message rejected as spam"}}) {
    SCOPED_TRACE(at);
    testpeers::HangUpRelay relay(at, std::string(reply) + "\r\n", false);
    SendResult r = SendMail(Server("127.0.0.1", relay.Port()), Utf8Mail());
    EXPECT_EQ(r.failure, MailFailure::Refused);
    EXPECT_EQ(r.text, reply);
    EXPECT_EQ(r.reply, reply);
    EXPECT_EQ(r.replyCode, std::atoi(reply));
  }
}

TEST_F(SmtpSenderTest, StopEndsTheWaitForASilentServer) {
  std::promise<void> connected;
  std::once_flag first;
  testpeers::LoopbackServer server([&](testpeers::PeerConnection& c) {
    std::call_once(first, [&] { connected.set_value(); });
    c.WaitForPeerClose(120000);  // never greets
  });
  const SmtpServer minute = MinuteLong(server.Port());
  platform::sync::StopRequest stop;
  auto send =
      std::async(std::launch::async, [&] { return SendMail(minute, Utf8Mail(), {}, &stop); });
  connected.get_future().get();
  stop.Request();
  // Against the minute-long time-outs, an ignored stop cannot end the send this soon.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  SendResult r = send.get();
  EXPECT_EQ(r.failure, MailFailure::Stopped);
  EXPECT_EQ(r.error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(r.text, "Sending to 127.0.0.1 was stopped");
  // Once stopped, nothing is tried.
  EXPECT_EQ(SendMail(minute, Utf8Mail(), {}, &stop).failure, MailFailure::Stopped);
  EXPECT_EQ(server.AcceptedCount(), 1);
}

// A stop while the message's end waits for its answer: libcurl kept the connection and said
// QUIT on it when the transfer let it go, waiting for the silent relay's 221.
TEST_F(SmtpSenderTest, StopEndsTheWaitForTheAnswerToTheEndWithoutQuit) {
  testpeers::LateRelay relay(testpeers::LateRelay::Step::End, testpeers::LateRelay::Way::Silent);
  const SmtpServer minute = MinuteLong(relay.Port());
  platform::sync::StopRequest stop;
  auto send =
      std::async(std::launch::async, [&] { return SendMail(minute, Utf8Mail(), {}, &stop); });
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return relay.Stored() == 1; }));
  stop.Request();
  // Against the minute-long waits, an ignored stop cannot end the send this soon.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(send.get().failure, MailFailure::Stopped);
  const std::vector<std::string> lines = relay.Lines(1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QUIT\r\n"), 0);
}

// A relay that keeps to RFC 5322's 998 octets refused (554) reports whose From, To or
// Subject held a thousand characters on one line.
TEST_F(SmtpSenderTest, StrictRelayTakesEveryLongHeaderForm) {
  SmtpPeerOptions o;
  o.maxLineOctets = 998;
  SmtpPeer relay(o);
  int sent = 0;
  for (const forms::HeaderForm& form : forms::HeaderForms()) {
    SCOPED_TRACE(form.label);
    SendResult r = SendMail(Server("127.0.0.1", relay.Port()),
                            {form.from, form.to, form.subject, "Report body"});
    ASSERT_EQ(r.failure, MailFailure::None) << r.text;
    EXPECT_EQ(forms::FormFaults(form, relay.WaitForMail(++sent).content), "");
  }
  EXPECT_EQ(relay.RefusedCount(), 0);
}

// libcurl said QUIT on every connection the relay had closed after its answer (6 of 6); one
// that announced its close (421) likewise. QUIT goes only on a connection still open.
class SmtpSenderHangUp : public ::testing::TestWithParam<testpeers::HangUpCase> {};
TEST_P(SmtpSenderHangUp, NoQuitOnAClosedConnection) {
  testpeers::HangUpRelay relay(GetParam().at, GetParam().reply, GetParam().hangUp);
  std::vector<std::string> trace;
  SendResult r = SendMail(Server("127.0.0.1", relay.Port()), Utf8Mail(),
                          [&](const std::string& line) { trace.push_back(line); });
  EXPECT_EQ(r.failure == MailFailure::None, std::string(GetParam().reply).starts_with("250"))
      << r.text;
  EXPECT_EQ(relay.LinesAfterReply(), GetParam().after);
  EXPECT_EQ(std::count(trace.begin(), trace.end(),
                       "TR: The server closed the connection; no QUIT is sent"),
            GetParam().after.empty() ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Relays, SmtpSenderHangUp, ::testing::ValuesIn(testpeers::HangUpCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// RFC 5321 4.5.3.2's waits, each of which both clients keep by default.
TEST(SmtpWaits, DefaultsAreTheRfcs) {
  const SmtpWaits waits;
  EXPECT_EQ(waits.greetingMs, 5u * 60 * 1000);
  EXPECT_EQ(waits.mailMs, 5u * 60 * 1000);
  EXPECT_EQ(waits.rcptMs, 5u * 60 * 1000);
  EXPECT_EQ(waits.dataMs, 2u * 60 * 1000);
  EXPECT_EQ(waits.blockMs, 3u * 60 * 1000);
  EXPECT_EQ(waits.endMs, 10u * 60 * 1000);
}

// Relays that answer a step late, never, or by hanging up. libcurl knows one wait for every
// reply and bounds the connection and the whole opening together: a greeting later than the
// connect time-out failed, and the message's end waited only as long as the whole transfer
// might last (a relay 310 s late with its 250 got the report twice). A relay that closed at
// DATA before its 354 was said to have been handed the message.
class SmtpSenderLateRelay : public ::testing::TestWithParam<testpeers::LateRelayCase> {};
TEST_P(SmtpSenderLateRelay, AReplyWithinItsWaitIsTheReply) {
  const testpeers::LateRelayCase& c = GetParam();
  testpeers::LateRelay relay(c.step, c.way, c.lateMs);
  SmtpServer server = Server("127.0.0.1", relay.Port());
  server.connectTimeoutMs = 2000;
  server.waits = c.waits;
  const auto start = std::chrono::steady_clock::now();
  const SendResult r = SendMail(server, Utf8Mail());
  const auto waited = std::chrono::steady_clock::now() - start;
  const MailFailure expected =
      c.outcome == testpeers::LateRelayCase::Sent              ? MailFailure::None
      : c.outcome == testpeers::LateRelayCase::HandOverUnknown ? MailFailure::Unconfirmed
      : c.step == testpeers::LateRelay::Step::Data             ? MailFailure::Unfinished
                                                               : MailFailure::Connect;
  EXPECT_EQ(r.failure, expected) << r.text;
  const std::vector<std::string> lines = relay.Lines(1);
  EXPECT_EQ(relay.Stored(), c.stored);
  // QUIT only on a dialogue whose replies all came.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QUIT\r\n"),
            c.outcome == testpeers::LateRelayCase::Sent ? 1 : 0);
  if (c.way == testpeers::LateRelay::Way::Silent) {
    EXPECT_GE(waited, std::chrono::milliseconds(testpeers::StepWait(c)));
  }
}
INSTANTIATE_TEST_SUITE_P(Relays, SmtpSenderLateRelay,
                         ::testing::ValuesIn(testpeers::LateRelayCases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
