#pragma once
// A lasting condition that touches items (mails answered "try again later", reports dropped),
// said twice: when it begins, and when it ends with the count of items it touched. An item that
// passes while it lasts does not end it at once: under load some items pass and most do not,
// and each pass would begin it anew (54 identical errors for 81 refused mails). It ends at the
// first item that passes when `quiet` has gone by since the last item it touched, or by End.
// Any thread may use it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class CountedCondition {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CountedCondition(Clock::duration quiet = std::chrono::seconds(30)) : m_quiet(quiet) {}

  // An item met the condition. True when it is to be said now: the condition begins, or its
  // text differs from what was said (the count goes on).
  bool Touched(const std::string& what = {}) {
    std::lock_guard lock(m_lock);
    ++m_count;
    m_last = Clock::now();
    if (m_said == what) return false;
    m_said = what;
    return true;
  }
  // An item passed: the count of items the condition touched when it ends now, else nothing.
  std::optional<uint64_t> Passed() {
    std::lock_guard lock(m_lock);
    if (!m_said || Clock::now() - m_last < m_quiet) return std::nullopt;
    return EndLocked();
  }
  // The condition is over whatever the time (the program stops): its count when it lasted.
  std::optional<uint64_t> End() {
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
