#pragma once
// The text report of one transport test run: a trace log whose lines go to a text in memory
// instead of a file. Lines read "DD/MM/YY HH:MM:SS - " + text (control bytes named) + LF, as in
// every trace log, so a device driver can write its "TX: "/"RX: " lines into the report by
// using this object as its log. Thread-safe.

#include <mutex>
#include <string>

#include "foundation/log/CLogFile.h"

class CTestReportLog : public CLogFile {
 public:
  CTestReportLog();

  // Appends the finished line and a line feed to the report; always 1.
  int WriteRaw(const std::string& line) override;
  void Clear();
  std::string GetText() const;

 private:
  mutable std::mutex m_textLock;
  std::string m_text;
};
