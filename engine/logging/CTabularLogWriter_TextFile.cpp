/*
 * Flattens a row into one comma-separated line and hands it to the log file, turning a write that
 * reports 0 into a COM error.
 */
#include "engine/logging/CTabularLogWriter_TextFile.h"

#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

CTabularLogWriter_TextFile::CTabularLogWriter_TextFile() { m_log.EnableTimestamps(false); }

CTabularLogWriter_TextFile::~CTabularLogWriter_TextFile() = default;

void CTabularLogWriter_TextFile::SetFileName(const std::string& path) { m_log.Open(path); }

std::string CTabularLogWriter_TextFile::FormatLine(const std::vector<std::string>& row) {
  std::vector<std::string> values;
  values.reserve(row.size());
  // Commas are replaced in each value before joining, so those left in the line are separators:
  // {"a,b", "c"} gives "a;b,c".
  for (const std::string& value : row) values.push_back(ReplaceChar(value, ',', ';'));
  return ReplaceCRLF(JoinStrings(values, ",", "", "", false, false), ' ');
}

void CTabularLogWriter_TextFile::AddToLog(const std::vector<std::string>& row) {
  // A message-log line is a record of a message: losing it silently would hide the fault.
  if (CLogFile::Write(&m_log, FormatLine(row)) == 0) {
    ThrowCOMError(E_FAIL, "Could not write to the message log file '" + m_log.GetFilename() + "'");
  }
}
