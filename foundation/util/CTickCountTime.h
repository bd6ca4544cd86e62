#pragma once
// A point in time on the 32-bit millisecond tick counter, with comparison that survives the
// counter's wrap-around for time-outs shorter than about 24.8 days. A time-out is built as
// Now() followed by AddMilliseconds, and has expired when Now().IsLaterThan(deadline).

#include <cstdint>

class CTickCountTime {
 public:
  CTickCountTime() = default;  // null
  static CTickCountTime Now();
  static CTickCountTime FromTicks(uint32_t ticks);

  // Adds modulo 2^32; a null value stays null.
  CTickCountTime& AddMilliseconds(uint32_t milliseconds);
  // A null value is never later; a set value is later than a null one; otherwise later when
  // (this - other) mod 2^32 lies in [1, 2^31 - 1], or is 2^31 and this is below 2^31.
  bool IsLaterThan(const CTickCountTime& other) const;

  bool IsNull() const { return m_null; }
  uint32_t Ticks() const { return m_ticks; }

 private:
  bool m_null = true;
  uint32_t m_ticks = 0;
};
