#pragma once
// The "TR: " trace lines of the TAP classes: skipped without a log, failures ignored.

#include <string>

#include "foundation/log/CLogFile.h"

namespace plugins::tap {

inline void Trace(CLogFile* log, const std::string& text) {
  (void)CLogFile::Write(log, "TR: " + text);
}

// Writes "<name> Enter" now and "<name> Exit" when the scope is left normally.
class TraceScope {
 public:
  TraceScope(CLogFile* log, std::string name) : m_log(log), m_name(std::move(name)) {
    Trace(m_log, m_name + " Enter");
  }
  ~TraceScope() {
    if (std::uncaught_exceptions() == m_exceptions) Trace(m_log, m_name + " Exit");
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  CLogFile* m_log;
  std::string m_name;
  int m_exceptions = std::uncaught_exceptions();
};

// Lower-case hexadecimal without leading zeros.
inline std::string Hex(uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace plugins::tap
