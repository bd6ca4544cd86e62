#include "gsm/serial/CIOStream.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "foundation/log/CLogFile.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/testing/ProgressWait.h"

namespace {

using gsm::testing::FastTiming;
using gsm::testing::ReadTextFile;
using gsm::testing::TempDir;
using Clock = std::chrono::steady_clock;

// A stream open on a pseudo-terminal whose far side the test writes.
class StreamOnPty : public testing::Test {
 protected:
  void SetUp() override {
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    ASSERT_EQ(::openpty(&m_master, &m_slave, name, &raw, nullptr), 0);
    m_stream.Open(name, "baud=9600 parity=N data=8 stop=1");
  }
  void TearDown() override {
    m_stream.Close();
    ::close(m_master);
    ::close(m_slave);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Sends `bytes` and waits until `until` came, leaving the rest buffered.
  void Buffer(const std::string& bytes, const std::string& until) {
    Send(bytes);
    std::string out;
    int index = -1;
    ASSERT_FALSE(m_stream.WaitForResponse({until}, 5000, false, out, index));
  }

  platform::serial::FaultHooks CountWaits() {
    platform::serial::FaultHooks hooks;
    hooks.waitEnded = [this](bool ranOut) {
      ++m_waits;
      if (ranOut) ++m_ranOut;
    };
    return hooks;
  }

  int m_master = -1;
  int m_slave = -1;
  int m_waits = 0;   // waits of the port for input
  int m_ranOut = 0;  // of those, the ones that ran out their time
  CIOStream m_stream{FastTiming(), CountWaits()};
};

TEST_F(StreamOnPty, ReadBytesWithoutLimitCollectsUntilTheTimeout) {
  std::string out = "stale";
  auto start = Clock::now();
  EXPECT_TRUE(m_stream.ReadBytes(0, 500, out));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            500);
  EXPECT_EQ(out, "");
  // One wait for the whole time-out (a second one for a rounding millisecond), no polling.
  EXPECT_LE(m_waits, 2);
}

TEST_F(StreamOnPty, SilentResponseWaitTakesItsTimeoutInOneWait) {
  std::string out;
  int index = 0;
  auto start = Clock::now();
  EXPECT_TRUE(m_stream.WaitForResponse({"OK"}, 300, true, out, index));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            300);
  EXPECT_LE(m_waits, 2);
}

// Every wait ends with the bytes the caller waits for, none runs out a port time-out: an
// answer, a count of bytes, or a purge, whether the bytes were there before or come later.
TEST_F(StreamOnPty, WaitsEndAsSoonAsWhatTheCallerWantsIsThere) {
  std::string out;
  int index = -1;
  Send("\r\nOK\r\n");
  ASSERT_FALSE(m_stream.WaitForResponse({"OK", "ERROR"}, 5000, false, out, index));
  EXPECT_EQ(out, "\r\nOK");
  auto later = std::async(std::launch::async, [&] { Send("AT+C"); });
  ASSERT_FALSE(m_stream.ReadBytes(6, 5000, out));  // two buffered, four to come
  later.get();
  EXPECT_EQ(out, "\r\nAT+C");
  Send("x");
  m_stream.Purge();
  m_stream.Purge();  // a quiet line
  Send("\r\nERROR\r\n");
  ASSERT_FALSE(m_stream.WaitForResponse({"OK", "ERROR"}, 5000, false, out, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(m_ranOut, 0);
}

TEST_F(StreamOnPty, ReadBytesServesFromTheBufferEvenAfterTheTimeout) {
  Buffer("OKABCDE", "OK");
  std::string out;
  EXPECT_FALSE(m_stream.ReadBytes(3, 0, out));
  EXPECT_EQ(out, "ABC");
  EXPECT_FALSE(m_stream.ReadBytes(2, 0, out));
  EXPECT_EQ(out, "DE");
}

struct ResponseCase {
  const char* name;
  const char* received;
  std::vector<std::string> expected;
  int index;
  const char* out;
  const char* left;
};
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }
const ResponseCase kResponses[] = {
    {"FirstOfTheListWins", "\r\nERROR\r\nOK\r\n", {"OK", "ERROR"}, 0, "\r\nERROR\r\nOK", "\r\n"},
    {"ExtendedErrorBeforeError",
     "\r\n+CMS ERROR: 321\r\n",
     {"OK", "+CMS ERROR:", "ERROR"},
     1,
     "\r\n+CMS ERROR:",
     " 321\r\n"},
};

class StreamResponses : public StreamOnPty, public testing::WithParamInterface<ResponseCase> {};

TEST_P(StreamResponses, HandsOutUpToTheMatch) {
  const ResponseCase& c = GetParam();
  Send(c.received);
  std::string out;
  int index = -1;
  ASSERT_FALSE(m_stream.WaitForResponse(c.expected, 5000, false, out, index));
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(out, c.out);
  std::string left;
  m_stream.ReadBytes(0, 100, left);
  EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Buffers, StreamResponses, testing::ValuesIn(kResponses),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StreamOnPty, AbortFromAnotherThreadEndsAnAbortableWait) {
  TempDir dir;
  CLogFile log(dir.File("trace.log"));
  m_stream.SetLogFile(&log);
  // A minute-long wait: ended within seconds of the abort, it was the abort that ended it.
  auto wait = std::async(std::launch::async, [&] {
    std::string out;
    int index = 0;
    bool failed = m_stream.WaitForResponse({"OK"}, 60000, true, out, index);
    return std::make_pair(failed, index);
  });
  m_stream.AsynchronousAbortRequest(true);
  // Waiting out the minute, it would stand still: half of that.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return tools::testing::IsReady(wait); },
                                              std::chrono::seconds(30)));
  auto [failed, index] = wait.get();
  EXPECT_TRUE(failed);
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(m_stream.WaitForAbort(0));
  std::string trace = ReadTextFile(dir.File("trace.log"));
  EXPECT_NE(trace.find("TR: AsynchronousAbortRequest received"), std::string::npos);
  EXPECT_NE(trace.find("TR: Aborting Command Response Wait"), std::string::npos);
  m_stream.SetLogFile(nullptr);
}

TEST_F(StreamOnPty, PendingAbortEndsEveryAbortableWaitUntilCleared) {
  m_stream.AsynchronousAbortRequest(true);
  std::string out;
  int index = 0;
  EXPECT_TRUE(m_stream.WaitForResponse({"OK"}, INFINITE, true, out, index));
  EXPECT_TRUE(m_stream.WaitForResponse({"OK"}, INFINITE, true, out, index));
  // A wait that is not abortable ignores the request.
  Send("\r\nOK\r\n");
  EXPECT_FALSE(m_stream.WaitForResponse({"OK"}, INFINITE, false, out, index));
  EXPECT_EQ(out, "\r\nOK");
  m_stream.AsynchronousAbortRequest(false);
  EXPECT_FALSE(m_stream.WaitForAbort(0));
}

}  // namespace
