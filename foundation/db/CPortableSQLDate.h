#pragma once
// A point in time rendered as a fixed-width digit text that sorts like the time, for text
// columns: local time as YYYYMMDDhhmmss (14 characters).

#include <ctime>
#include <string>

class CPortableSQLDate {
 public:
  // The current time.
  CPortableSQLDate();
  explicit CPortableSQLDate(time_t time) : m_time(time) {}
  virtual ~CPortableSQLDate() = default;

  std::string ToString() const;

 private:
  time_t m_time;
};
