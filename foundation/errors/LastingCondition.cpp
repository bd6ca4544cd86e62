/*
 * Keeps one running condition under m_lock: Begins opens or extends it, and Passed and Ended close
 * it through EndLocked, which expects the caller to hold that lock.
 */
#include "foundation/errors/LastingCondition.h"

bool LastingCondition::Begins(const std::string& what) {
  std::lock_guard lock(m_lock);
  const Clock::time_point now = Clock::now();
  if (m_count++ == 0) m_since = now;
  m_last = now;
  // Tested after the counting, so a text refused at the bound still adds to the end's count.
  if (m_said.size() >= kMaxTexts) return false;
  return m_said.insert(what).second;
}

std::optional<LastingCondition::End> LastingCondition::Passed() {
  std::lock_guard lock(m_lock);
  if (Clock::now() - m_last < m_quiet) return std::nullopt;
  return EndLocked();
}

std::optional<LastingCondition::End> LastingCondition::Ended() {
  std::lock_guard lock(m_lock);
  return EndLocked();
}

std::optional<LastingCondition::End> LastingCondition::EndLocked() {
  const bool said = !m_said.empty();
  const End end{m_count, std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_since)};
  m_said.clear();
  m_count = 0;
  if (!said) return std::nullopt;
  return end;
}

std::string DurationText(std::chrono::seconds duration) {
  const long long seconds = duration.count();
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  // Leftover seconds are dropped: 3725 s gives 1 h and 125 / 60 = 2 min.
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}
