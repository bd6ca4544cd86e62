#include "engine/queue/QueuedOutgoingJobs.h"

#include <algorithm>

#include "foundation/errors/ErrorReporting.h"

namespace {
constexpr const char* kFunction = "CHandset::TakeNextJob";
}  // namespace

QueuedOutgoingJobs::QueuedOutgoingJobs(int32_t handset, int32_t strandedSeconds)
    : m_handset(handset),
      m_strandedSeconds(strandedSeconds),
      // Often enough that a stranded row waits little beyond its limit, rarely enough to cost
      // nothing: a tenth of the limit, at least a second, at most a minute.
      m_sweepInterval(std::clamp(strandedSeconds / 10, 1, 60)),
      m_queue(&m_dispensor) {}

QueuedOutgoingJobs::~QueuedOutgoingJobs() = default;

void QueuedOutgoingJobs::UseDataSource(const std::string& dsn, const std::string& user,
                                       const std::string& password) {
  m_dispensor.UseConnectionParameters(dsn, user, password);
}

bool QueuedOutgoingJobs::TakeNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                     std::string& data, int32_t& retryCount,
                                     COutgoingQueue::Source& source) {
  WriteUnwritten();
  ReleaseStrandedIfDue();
  return m_queue.GetNextJob(id, phoneNumber, type, data, retryCount, m_handset, source);
}

void QueuedOutgoingJobs::Write(const Outcome& outcome) {
  if (outcome.asResult) {
    m_queue.SetJobResult(outcome.id, outcome.status, m_handset, outcome.messageReference);
  } else {
    m_queue.SetJobStatus(outcome.id, outcome.status, outcome.retryCount);
  }
}

void QueuedOutgoingJobs::WriteUnwritten() {
  while (!m_unwritten.empty()) {
    Write(m_unwritten.front());  // throws on: no new work while an outcome is unwritten
    m_unwritten.erase(m_unwritten.begin());
  }
}

void QueuedOutgoingJobs::RecordJobStatus(int32_t id, EnumJobStatus status,
                                         int32_t messageReference) {
  const Outcome outcome{id, status, true, messageReference, -1};
  try {
    Write(outcome);
  } catch (...) {
    m_unwritten.push_back(outcome);
    throw;
  }
}

void QueuedOutgoingJobs::ReturnJob(int32_t id, EnumJobStatus status, int32_t retryCount,
                                   bool final) {
  if (!final) {
    m_queue.SetJobStatus(id, jsPending, retryCount);
    return;
  }
  const Outcome outcome{id, status, false, 0, retryCount};
  try {
    Write(outcome);
  } catch (...) {
    m_unwritten.push_back(outcome);
    throw;
  }
}

void QueuedOutgoingJobs::ReleaseStrandedIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now < m_nextSweep) return;
  m_nextSweep = now + m_sweepInterval;
  for (int32_t id : m_queue.ReleaseStrandedJobs(m_strandedSeconds)) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           "Job " + std::to_string(id) + " of SMSOutgoing was claimed for more than " +
                               std::to_string(m_strandedSeconds) +
                               " seconds without an outcome; it is pending again with its retry "
                               "count raised by one");
  }
}
