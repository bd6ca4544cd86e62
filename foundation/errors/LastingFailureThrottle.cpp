/*
 * Turns the outcome of each run into event-log entries. Failed puts the failure through the
 * function's LastingCondition, then through the m_reports limit, and writes what passes both.
 * Succeeded resets the limit, ends the condition and drops its map entry.
 */
#include "foundation/errors/LastingFailureThrottle.h"

#include "foundation/errors/CatchLadders.h"

namespace {

bool IsDatabaseFailure() {
  try {
    // Rethrows the exception being handled to sort it by type; with none active this would
    // terminate the program.
    throw;
  } catch (const CDatabase_com_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void LastingFailureThrottle::Failed(const std::string& function, const Subject& subject) {
  const std::string text = CurrentEventLogText(function);
  Lasting& lasting = m_lasting[function];
  const std::string failure = IsDatabaseFailure() ? std::string("database failure") : text;
  // It lasts (or its texts change all the time): counted, not written again.
  if (!lasting.failures.Begins(failure)) return;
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
  // Ten written failures leave the counter at 10 with nothing suppressed; only an eleventh makes
  // it 11 and calls for this message.
  if (m_reports > 10) WriteToEventLogLoggingReenabled(function);
  m_reports = 0;
  const auto found = m_lasting.find(function);
  if (found == m_lasting.end()) return;
  Lasting& lasting = found->second;
  const std::optional<LastingCondition::End> end = lasting.failures.Ended();
  // written stays false when the limit held back every failure, so no end is announced for
  // something that was not logged.
  if (lasting.written && end) {
    WriteToEventLogMessage(
        EVENTLOG_INFORMATION_TYPE, function,
        (lasting.subject.empty() ? std::string("Works") : lasting.subject + ": works") +
            " again after " + std::to_string(end->count) + " failed attempt(s) in " +
            DurationText(end->lasted) + " (" + lasting.what + ")");
  }
  // Last, since lasting refers into this entry.
  m_lasting.erase(found);
}
