#include "tools/testing/ProgressWait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

extern char** environ;

namespace {

using tools::testing::OwnWork;
using tools::testing::WaitForProgress;

// Work that moves at every look outlasts the bound many times over and still ends in success;
// work that stands still ends the wait with the bound and where the progress stood.
TEST(WaitForProgress, LastsWhileTheWorkMovesAndEndsOnceItStands) {
  int64_t looks = 0;
  EXPECT_TRUE(WaitForProgress([&] { return looks >= 5; }, [&] { return ++looks; },
                              std::chrono::milliseconds(1)));

  const auto waited = WaitForProgress([] { return false; }, [] { return int64_t{7}; },
                                      std::chrono::milliseconds(300));
  ASSERT_FALSE(waited);
  EXPECT_STREQ(waited.message(),
               "not done, and nothing moved for 0.3 s (the bound of the wait): the progress "
               "stood at 7");
}

int64_t ThreadMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * int64_t{1000} +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The test's own work is its other threads and every process below it, not the thread that
// waits (its looks would pass for progress).
TEST(OwnWork, CountsOtherThreadsAndDescendantsButNotTheCaller) {
  int64_t before = OwnWork();
  for (const int64_t start = ThreadMilliseconds(); ThreadMilliseconds() < start + 200;) {
  }
  EXPECT_LT(OwnWork() - before, 100);

  std::atomic<bool> stop = false;
  std::thread spinning([&] {
    while (!stop) {
    }
  });
  before = OwnWork();
  EXPECT_TRUE(WaitForProgress([&] { return OwnWork() >= before + 100; }));
  stop = true;
  spinning.join();

  // A grandchild (the shell waits for the inner one), in a process group of its own, that ends
  // with the test.
  const std::string loop =
      "sh -c 'while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do :; done'; :";
  const char* argv[] = {"/bin/sh", "-c", loop.c_str(), nullptr};
  posix_spawnattr_t group;
  posix_spawnattr_init(&group);
  posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, &group, const_cast<char**>(argv), environ), 0);
  posix_spawnattr_destroy(&group);
  before = OwnWork();
  EXPECT_TRUE(WaitForProgress([&] { return OwnWork() >= before + 100; }));
  EXPECT_GE(tools::testing::WorkOf(child), 100);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
