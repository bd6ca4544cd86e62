// The built-in SMTP client against relays that answer a step late, never, or by hanging up.
// It gave up after 30 s of silence whatever the step ("no response from server (Data
// Timeout)"), read a relay's late 250 to the message during QUIT, counted the message failed
// (the report was sent again: stored twice) and wrote "Standard Exception raised, Function:
// Smtp::~Smtp" to the event log. Each reply now has RFC 5321's wait (scaled down here; the
// socket's own 300 ms of silence stands for the former 30 s), and a dialogue whose reply did
// not come gets no QUIT.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/SocketException.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testpeers/LateRelay.h"

namespace {

using testpeers::LateRelay;
using testpeers::LateRelayCase;

// connect 3 s, overall and silence 300 ms, write 3 s: the socket's bounds that no SMTP reply
// may be held to.
constexpr kelvor::SocketTimeouts kSocket{3000, 300, 300, 3000};

bool HasQuit(const std::vector<std::string>& lines) {
  return std::find(lines.begin(), lines.end(), "QUIT\r\n") != lines.end();
}

class SmtpLateRelay : public testing::TestWithParam<LateRelayCase> {};
TEST_P(SmtpLateRelay, AReplyWithinItsWaitIsTheReply) {
  const LateRelayCase& c = GetParam();
  LateRelay relay(c.step, c.way, c.lateMs);
  platform::eventlog::testing::EventLogCapture events;
  bool handOverUnknown = false;
  std::string failure;
  const auto start = std::chrono::steady_clock::now();
  try {
    kelvor::Smtp smtp("127.0.0.1", relay.Port(), nullptr, kSocket, nullptr, c.waits);
    smtp.SetFrom("gw@velumo.test");
    smtp.SetTo({"jo@example.com"});
    smtp.SetBody("report");
    try {
      smtp.SendMail();
    } catch (const kelvor::SocketException& e) {
      failure = e.what();
      handOverUnknown = smtp.HandOverUnknown();
    }
  } catch (const kelvor::SocketException& e) {
    failure = e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failure.empty(), c.outcome == LateRelayCase::Sent) << failure;
  EXPECT_EQ(handOverUnknown, c.outcome == LateRelayCase::HandOverUnknown) << failure;
  const std::vector<std::string> lines = relay.Lines(1);
  EXPECT_EQ(relay.Stored(), c.stored);
  // QUIT only on a dialogue whose replies all came.
  EXPECT_EQ(HasQuit(lines), c.outcome == LateRelayCase::Sent);
  if (c.way == LateRelay::Way::Silent) {
    EXPECT_GE(waited, std::chrono::milliseconds(testpeers::StepWait(c)));
  }
  // Nothing of the dialogue reaches the event log from the client's destructor.
  EXPECT_FALSE(events.Next(100));
}
INSTANTIATE_TEST_SUITE_P(Relays, SmtpLateRelay, testing::ValuesIn(testpeers::LateRelayCases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
