#pragma once
// The message log as a text file: one line per row, the values joined by ",", each "," inside
// a value turned into ";" and every CR and LF of the line into a blank; no time prefix, no
// header. The file is opened, appended to and closed for every line.
//
// Failures: a line that cannot be written raises E_FAIL "Could not write to the message log
// file '<path>'".

#include <string>
#include <vector>

#include "engine/logging/CTabularLogWriter.h"
#include "foundation/log/CLogFile.h"

class CTabularLogWriter_TextFile : public CTabularLogWriter {
 public:
  CTabularLogWriter_TextFile();
  ~CTabularLogWriter_TextFile() override;

  // Sets the file and enables writing to it.
  void SetFileName(const std::string& path);
  void AddToLog(const std::vector<std::string>& row) override;

  // The line AddToLog writes for a row.
  static std::string FormatLine(const std::vector<std::string>& row);

 private:
  CLogFile m_log;
};
