// The POP3 and SMTP clients against servers that accept the connection and never say a word:
// the POP3 wait ends at the data time-out (nothing arrives), not at the exchange's overall one;
// the SMTP wait at the greeting's own (RFC 5321 4.5.3.2.1), not at the socket's silence.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/ThrownBy_testing.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using kelvor::testing::ThrownBy;
using testing::HasSubstr;

// Holds each connection silently until the client goes (at most 60 s).
testpeers::LoopbackServer SilentServer() {
  return testpeers::LoopbackServer([](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
}

// connect 3 s, overall 20 s, no data 300 ms, write 3 s.
constexpr kelvor::SocketTimeouts kTimeouts{3000, 20000, 300, 3000};

TEST(SilentServer, APop3ServerThatNeverGreetsFailsAtTheDataTimeout) {
  auto server = SilentServer();
  EXPECT_THAT(ThrownBy([&] {
                kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, kTimeouts);
              }),
              HasSubstr("(Data Timeout)"));
}

TEST(SilentServer, AnSmtpServerThatNeverGreetsFailsAtTheGreetingsWait) {
  auto server = SilentServer();
  platform::mail::SmtpWaits waits;
  waits.greetingMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(ThrownBy([&] {
                kelvor::Smtp("127.0.0.1", server.Port(), nullptr, kTimeouts, nullptr, waits);
              }),
              HasSubstr("(Overall Timeout)"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
