/*
 * Collects finished log lines in one string in memory; appending, clearing and copying out share a
 * lock, so a reader gets whole lines.
 */
#include "plugins/common/test/CTestReportLog.h"

CTestReportLog::CTestReportLog() { EnableTimestamps(true); }

int CTestReportLog::WriteRaw(const std::string& line) {
  std::lock_guard<std::mutex> hold(m_textLock);
  m_text += line;
  m_text += '\n';
  return 1;
}

void CTestReportLog::Clear() {
  std::lock_guard<std::mutex> hold(m_textLock);
  m_text.clear();
}

std::string CTestReportLog::GetText() const {
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_text;
}
