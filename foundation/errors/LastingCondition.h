#pragma once
// A lasting condition said once: the first report of a failure that repeats (every poll, every
// item) goes to the event log, the repeats do not. A text is said once while the condition
// lasts, however the texts alternate, and at most kMaxTexts differing texts are said (texts
// that change all the time, with a count or a time in them, are counted past it, never said,
// and memory stays bounded). It counts what it touched (items, passes) and since when, so that
// its end is said once, with that count and how long it lasted. LastingFailureThrottle, the
// repeat counter of the catch ladders, keeps one of these for each function it follows.
//
// The quiet time: an item that passes while the condition lasts ends it only when `quiet` has
// gone by since the last item it touched (under load some items pass and most do not, and each
// pass would begin it anew: 54 identical errors for 81 refused mails). With no quiet time the
// first item that passes ends it. Ended ends it whatever the time (a success that settles it,
// the program stops). kQuiet is the one quiet time of the conditions whose items pass and fail
// by turns (mails taken, texts stored, reports queued); a test may give a shorter one. Any
// thread may use it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class LastingCondition {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxTexts = 16;
  static constexpr std::chrono::seconds kQuiet{30};

  // What the condition touched from its beginning to its end, and how long that took.
  struct End {
    uint64_t count = 0;
    std::chrono::seconds lasted{0};
  };

  explicit LastingCondition(Clock::duration quiet = Clock::duration::zero()) : m_quiet(quiet) {}
  LastingCondition(const LastingCondition&) = delete;
  LastingCondition& operator=(const LastingCondition&) = delete;

  // An item (or a pass) met the condition, and is counted. True when `what` is to be said now:
  // it was not said since the condition began, and fewer than kMaxTexts texts were.
  bool Begins(const std::string& what = {});
  // An item passed: the end when the condition ends now, else nothing.
  std::optional<End> Passed();
  // The condition is over whatever the time: its end when something had been said, else
  // nothing.
  std::optional<End> Ended();

 private:
  std::optional<End> EndLocked();

  const Clock::duration m_quiet;
  std::mutex m_lock;
  std::set<std::string> m_said;  // since it began; empty while it does not last
  uint64_t m_count = 0;
  Clock::time_point m_since;  // the first item it touched
  Clock::time_point m_last;   // the last one
};

// "45 s", "3 min 5 s", "2 h 10 min".
std::string DurationText(std::chrono::seconds duration);
