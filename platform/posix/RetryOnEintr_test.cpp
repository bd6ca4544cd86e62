/*
 * Tests the retry twice: with scripted results, to pin down exactly which outcomes are repeated,
 * and with a blocked pipe read that real timer signals interrupt.
 */
#include "platform/posix/RetryOnEintr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace platform::posix {
namespace {

struct Outcome {
  int result;
  int error;
};

struct RetryCase {
  const char* name;
  std::vector<Outcome> outcomes;  // what each call answers, in turn
  int expectedResult;
  int expectedErrno;
  size_t expectedCalls;
};

TEST(RetryOnEintrTest, RetriesOnlyInterruptedCalls) {
  const RetryCase cases[] = {
      {"success at once", {{7, 0}}, 7, 0, 1},
      {"zero is no failure", {{0, 0}}, 0, 0, 1},
      {"interrupted twice, then success", {{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 0, 3},
      {"interrupted, then another failure", {{-1, EINTR}, {-1, EIO}}, -1, EIO, 2},
      {"EAGAIN is the caller's", {{-1, EAGAIN}, {5, 0}}, -1, EAGAIN, 1},
      {"EINTR left over from an earlier call", {{4, EINTR}}, 4, EINTR, 1},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    const int result = RetryOnEintr([&] {
      // A call beyond the scripted outcomes makes at() throw, so one retry too many fails the test
      // instead of reading past the end.
      const Outcome& o = c.outcomes.at(calls++);
      // Set on success too: the case {4, EINTR} shows that a stale errno alone causes no retry.
      errno = o.error;
      return o.result;
    });
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(errno, c.expectedErrno);
    EXPECT_EQ(calls, c.expectedCalls);
  }
}

int g_wakeFd = -1;
// Shared between the handler and the code it interrupts, hence volatile sig_atomic_t.
volatile sig_atomic_t g_interrupted = 0;

void OnAlarm(int) {
  // Alarms interrupt the read; once it has been interrupted twice, one gives it its byte.
  if (g_interrupted == 2) (void)!write(g_wakeFd, "x", 1);
}

TEST(RetryOnEintrTest, ReadSurvivesRealSignals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  g_wakeFd = fds[1];
  struct sigaction action {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: the blocked read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // The alarm repeats, so one that lands outside the blocked read is followed by another.
  itimerval every10ms{{0, 10000}, {0, 10000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);

  char byte = 0;
  const ssize_t n = RetryOnEintr([&] {
    const ssize_t r = read(fds[0], &byte, 1);
    if (r < 0 && errno == EINTR) g_interrupted = g_interrupted + 1;
    return r;
  });

  // The timer stops before the old action returns, as a late SIGALRM under the default action
  // would end the process.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(byte, 'x');
  // The alarm that writes the byte can itself interrupt the read, which makes the count three.
  EXPECT_GE(g_interrupted, 2);
}

}  // namespace
}  // namespace platform::posix
