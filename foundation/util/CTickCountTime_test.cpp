/*
 * Checks null handling, the comparison on both sides of half the counter's range, and a deadline
 * that wraps.
 */
#include "foundation/util/CTickCountTime.h"

#include <gtest/gtest.h>

TEST(CTickCountTime, NullValues) {
  CTickCountTime null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_TRUE(null.AddMilliseconds(5).IsNull());
  EXPECT_FALSE(null.IsLaterThan(CTickCountTime::FromTicks(0)));
  EXPECT_FALSE(null.IsLaterThan(CTickCountTime()));
  EXPECT_TRUE(CTickCountTime::FromTicks(0).IsLaterThan(null));
  EXPECT_FALSE(CTickCountTime::Now().IsNull());
}

TEST(CTickCountTime, ComparesOverHalfTheRange) {
  struct Case {
    uint32_t self, other;
    bool later;
  };
  // The last two rows are the same pair swapped: exactly one of them may be later.
  const Case cases[] = {
      {5, 4, true},          {4, 5, false},          {7, 7, false},
      {0x7FFFFFFF, 0, true}, {0x80000000, 0, false}, {0, 0x80000000, true},  // exactly 2^31 apart
  };
  for (const Case& c : cases)
    EXPECT_EQ(CTickCountTime::FromTicks(c.self).IsLaterThan(CTickCountTime::FromTicks(c.other)),
              c.later)
        << c.self << " vs " << c.other;
}

TEST(CTickCountTime, DeadlineSetBeforeTheWrapPassesAfterIt) {
  // The start is 0xFFFFFC18, 1000 ticks before the counter returns to 0.
  CTickCountTime deadline = CTickCountTime::FromTicks(0xFFFFFFFFu - 1000 + 1);
  deadline.AddMilliseconds(1000);  // wraps to 0
  EXPECT_EQ(deadline.Ticks(), 0u);
  // 0xFFFFFFFF - 0 is above 2^31, so this tick counts as one before the deadline.
  EXPECT_FALSE(CTickCountTime::FromTicks(0xFFFFFFFFu).IsLaterThan(deadline));
  EXPECT_FALSE(CTickCountTime::FromTicks(0).IsLaterThan(deadline));
  // A deadline has passed only from the tick after it.
  EXPECT_TRUE(CTickCountTime::FromTicks(1).IsLaterThan(deadline));
}
