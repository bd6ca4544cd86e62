#include "foundation/errors/LastingFailureThrottle.h"

#include "foundation/errors/CatchLadders.h"

namespace {

constexpr size_t kRememberedFailures = 16;

bool IsDatabaseFailure() {
  try {
    throw;
  } catch (const CDatabase_com_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string DurationText(std::chrono::seconds duration) {
  const long long seconds = duration.count();
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

void LastingFailureThrottle::Failed(const std::string& function, const Subject& subject) {
  const std::string text = CurrentEventLogText(function);
  Lasting& lasting = m_lasting[function];
  if (lasting.failedRuns++ == 0) lasting.since = Clock::now();
  const std::string failure = IsDatabaseFailure() ? std::string("database failure") : text;
  if (lasting.failures.count(failure) != 0) return;  // it lasts: counted, not written again
  // Failures whose texts change all the time (a count, a time in them) are remembered up to a
  // limit: past it they are counted, never written, and memory stays bounded.
  if (lasting.failures.size() >= kRememberedFailures) return;
  lasting.failures.insert(failure);
  if (m_reports >= 10) {
    if (m_reports == 10) WriteToEventLogRepeatedErrorsSuppressed(function);
    m_reports = 11;
    return;
  }
  ++m_reports;
  std::string named;
  try {
    if (subject) named = subject();
  } catch (...) {
    // Written without the name: the report matters more.
  }
  if (!lasting.written) {
    lasting.written = true;
    lasting.subject = named;
    lasting.what = CurrentComMethodFailure(function).description;
  }
  WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                     text + (named.empty() ? "" : "\nOn: " + named) +
                         "\nWhile this failure lasts it is not written again; its end is.",
                     GetEventSourceName());
}

void LastingFailureThrottle::Succeeded(const std::string& function) {
  if (m_reports > 10) WriteToEventLogLoggingReenabled(function);
  m_reports = 0;
  const auto found = m_lasting.find(function);
  if (found == m_lasting.end()) return;
  const Lasting& lasting = found->second;
  if (lasting.written) {
    const auto lasted =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lasting.since);
    WriteToEventLogMessage(
        EVENTLOG_INFORMATION_TYPE, function,
        (lasting.subject.empty() ? std::string("Works") : lasting.subject + ": works") +
            " again after " + std::to_string(lasting.failedRuns) + " failed attempt(s) in " +
            DurationText(lasted) + " (" + lasting.what + ")");
  }
  m_lasting.erase(found);
}
