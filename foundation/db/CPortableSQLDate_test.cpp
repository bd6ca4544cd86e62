/*
 * Checks the rendered text and its sort order with times built from local calendar fields, so the
 * expected digits do not depend on the machine's time zone.
 */
#include "foundation/db/CPortableSQLDate.h"

#include <gtest/gtest.h>

namespace {

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime find out whether daylight saving time applies; a fixed value could shift the
  // hour.
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(CPortableSQLDate, RendersLocalTimeAsFourteenDigits) {
  EXPECT_EQ(CPortableSQLDate(LocalTime(2012, 10, 5, 9, 7, 3)).ToString(), "20121005090703");
  EXPECT_EQ(CPortableSQLDate(LocalTime(1999, 12, 31, 23, 59, 59)).ToString(), "19991231235959");
}

TEST(CPortableSQLDate, TextsSortLikeTheTimes) {
  const time_t a = LocalTime(2012, 9, 30, 23, 0, 0);
  // Zero padding decides here: "20120930..." sorts before "20121001...", while an unpadded
  // "2012930..." would sort after it.
  const time_t b = LocalTime(2012, 10, 1, 1, 0, 0);
  EXPECT_LT(CPortableSQLDate(a).ToString(), CPortableSQLDate(b).ToString());
  EXPECT_EQ(CPortableSQLDate().ToString().size(), 14u);
}

}  // namespace
