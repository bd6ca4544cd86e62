#pragma once
// A lasting condition said once: the first report of a failure that repeats (every poll, every
// item) goes to the event log, the repeats do not, until the failure changes (another text) or
// ends, after which it is said again. It counts what it touched (items, passes), so that its end
// can be said with that count.
//
// The quiet time: an item that passes while the condition lasts ends it only when `quiet` has
// gone by since the last item it touched (under load some items pass and most do not, and each
// pass would begin it anew: 54 identical errors for 81 refused mails). With no quiet time the
// first item that passes ends it. Ended ends it whatever the time (a success that settles it,
// the program stops). Any thread may use it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class LastingCondition {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LastingCondition(Clock::duration quiet = Clock::duration::zero()) : m_quiet(quiet) {}

  // An item (or a pass) met the condition, and is counted. True when `what` is to be said now:
  // nothing was said since the condition last ended, or what was said differs (the count goes
  // on).
  bool Begins(const std::string& what = {}) {
    std::lock_guard lock(m_lock);
    ++m_count;
    m_last = Clock::now();
    if (m_said == what) return false;
    m_said = what;
    return true;
  }
  // An item passed: the count of what the condition touched when it ends now, else nothing.
  std::optional<uint64_t> Passed() {
    std::lock_guard lock(m_lock);
    if (!m_said || Clock::now() - m_last < m_quiet) return std::nullopt;
    return EndLocked();
  }
  // The condition is over whatever the time: its count when it had been said, else nothing.
  std::optional<uint64_t> Ended() {
    std::lock_guard lock(m_lock);
    if (!m_said) return std::nullopt;
    return EndLocked();
  }

 private:
  uint64_t EndLocked() {
    const uint64_t count = m_count;
    m_said.reset();
    m_count = 0;
    return count;
  }

  const Clock::duration m_quiet;
  std::mutex m_lock;
  std::optional<std::string> m_said;
  uint64_t m_count = 0;
  Clock::time_point m_last;
};
