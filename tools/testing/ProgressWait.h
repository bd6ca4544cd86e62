#pragma once
// The one wait of the tests for work whose pace they do not control (servers, peers and threads
// on a loaded machine): it lasts as long as the work moves, and ends once the work is done or
// nothing has moved for a bound, saying which. A wait that shows that something does NOT happen
// is a fixed time instead, and not this.
//
//   ASSERT_TRUE(WaitForProgress([&] { return peer.Mailbox().empty(); }));   // the test's work
//   ASSERT_TRUE(WaitForProgress([&] { return Settled(); }, [&] { return SettledRows(); }));

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

namespace tools::testing {

// How long nothing may move before a wait gives up: far beyond any pause of work that goes on,
// also on a machine that keeps twelve processes runnable per processor.
inline constexpr std::chrono::milliseconds kStall = std::chrono::seconds(60);

// A measure of progress: a value that changes while the work goes on (rows settled, mails
// received, a file's size, processor time used). Any change counts as progress.
using Progress = std::function<int64_t()>;

// Asks `done` every few milliseconds until it holds; samples `progress` a few times a second.
// Success once `done` holds; a failure that names the bound and where `progress` stood once it
// has not changed for `stall`. `pause` waits between looks (default: a sleep of 10 ms; a test
// that must serve events passes a pause that serves them).
::testing::AssertionResult WaitForProgress(const std::function<bool()>& done,
                                           const Progress& progress,
                                           std::chrono::milliseconds stall = kStall,
                                           const std::function<void()>& pause = {});

// The same with the test's own work as the progress (OwnWork): for work that runs in the test's
// threads or in processes it started (servers, peers, the private bus and what that starts).
::testing::AssertionResult WaitForProgress(const std::function<bool()>& done,
                                           std::chrono::milliseconds stall = kStall);

// Whether a future's value (or exception) is there now: for waiting on one with WaitForProgress.
template <class Future>
bool IsReady(const Future& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Measures.

// The processor time in milliseconds that the calling process's other threads and all its
// descendant processes (those that ended included) have used.
int64_t OwnWork();
// The processor time in milliseconds that a process and its descendants have used; -1 once it
// has ended.
int64_t WorkOf(pid_t pid);
// A file's size in bytes; -1 while it does not exist.
int64_t FileSize(const std::string& path);

}  // namespace tools::testing
