#pragma once
// A lasting condition said once: the first report of a failure that repeats (every poll, every
// item) goes to the event log, the repeats do not, until the failure changes (another text) or
// ends (Ended, on the next success), after which it is said again. Any thread may use it.

#include <mutex>
#include <optional>
#include <string>

class LastingCondition {
 public:
  // True when `what` is to be said now: nothing was said since the condition last ended, or
  // what was said differs.
  bool Begins(const std::string& what = {}) {
    std::lock_guard lock(m_lock);
    if (m_said == what) return false;
    m_said = what;
    return true;
  }
  // The condition is over; true when it had been said.
  bool Ended() {
    std::lock_guard lock(m_lock);
    const bool said = m_said.has_value();
    m_said.reset();
    return said;
  }

 private:
  std::mutex m_lock;
  std::optional<std::string> m_said;
};
