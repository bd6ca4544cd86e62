/*
 * Holds a time as a null flag and a 32-bit count, and leans on unsigned wrap-around to add and
 * compare.
 */
#include "foundation/util/CTickCountTime.h"

#include "platform/sync/TickCount.h"

CTickCountTime CTickCountTime::Now() { return FromTicks(platform::sync::GetTickCount()); }

CTickCountTime CTickCountTime::FromTicks(uint32_t ticks) {
  CTickCountTime time;
  time.m_null = false;
  time.m_ticks = ticks;
  return time;
}

CTickCountTime& CTickCountTime::AddMilliseconds(uint32_t milliseconds) {
  if (!m_null) m_ticks += milliseconds;
  return *this;
}

bool CTickCountTime::IsLaterThan(const CTickCountTime& other) const {
  if (m_null) return false;
  if (other.m_null) return true;
  const uint32_t difference = m_ticks - other.m_ticks;
  if (difference == 0) return false;
  if (difference < 0x80000000u) return true;
  // Half the range apart, the difference is 0x80000000 both ways; the lower count wins, so only
  // one direction is later.
  return difference == 0x80000000u && m_ticks < 0x80000000u;
}
