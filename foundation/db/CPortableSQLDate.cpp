/*
 * Breaks the stored time into local calendar fields and prints them zero-padded, correcting the
 * year and month offsets of std::tm.
 */
#include "foundation/db/CPortableSQLDate.h"

#include <cstdio>

CPortableSQLDate::CPortableSQLDate() : m_time(std::time(nullptr)) {}

std::string CPortableSQLDate::ToString() const {
  std::tm local{};
  localtime_r(&m_time, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
