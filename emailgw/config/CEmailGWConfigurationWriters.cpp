// The editing side of CEmailGWConfiguration: report template setters and the write-back.
#include "emailgw/config/CEmailGWConfiguration.h"

#include "foundation/errors/ErrorReporting.h"

// The writable twin of the const Report. It takes no lock, so the setters below lock first and
// keep the lock until the assignment is done.
CEmailGWConfiguration::ReportTemplate& CEmailGWConfiguration::Report(int32_t index) {
  if (index < 0 || index >= kReportCount) ThrowCOMError(E_INVALIDARG, "Invalid report index");
  return m_reports[static_cast<size_t>(index)];
}

void CEmailGWConfiguration::SetReportEnabled(int32_t index, bool generate) {
  CMutexLock lock(m_mutex);
  Report(index).generate = generate;
}

void CEmailGWConfiguration::SetReportSubject(int32_t index, const std::string& subject) {
  CMutexLock lock(m_mutex);
  Report(index).subject = subject;
}

void CEmailGWConfiguration::SetReportTemplate(int32_t index, const std::string& body) {
  CMutexLock lock(m_mutex);
  Report(index).body = body;
}

// The two steps lock separately, so a setter on another thread can run between them.
void CEmailGWConfiguration::Save() {
  LoadSaveValues(false);
  SaveReportTemplates();
}

void CEmailGWConfiguration::SaveReportTemplates() {
  // One lock covers all seven templates, so what is written is a single state of them.
  CMutexLock lock(m_mutex);
  for (const ReportTemplate& report : m_reports) {
    SetBoolParameter(m_hKey, report.key + "Gen", report.generate);
    SetParameter(m_hKey, report.key + "Subj", report.subject);
    // The body is written with its real line breaks, which Load leaves alone when reading it back.
    SetParameter(m_hKey, report.key + "Tmpl", report.body);
  }
}
