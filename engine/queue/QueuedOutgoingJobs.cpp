#include "engine/queue/QueuedOutgoingJobs.h"

#include "engine/queue/QueueLayout.h"
#include "foundation/errors/ErrorReporting.h"

namespace {

constexpr const char* kFunction = "CHandset::TakeNextJob";

}  // namespace

QueuedOutgoingJobs::QueuedOutgoingJobs(int32_t handset, int32_t livenessSeconds)
    : m_handset(handset), m_livenessSeconds(livenessSeconds), m_queue(&m_dispensor) {}

QueuedOutgoingJobs::~QueuedOutgoingJobs() = default;

void QueuedOutgoingJobs::UseDataSource(const std::string& dsn, const std::string& user,
                                       const std::string& password) {
  m_dispensor.UseConnectionParameters(dsn, user, password);
  if (m_owner && dsn == m_dsn && user == m_user && password == m_password) return;
  m_dsn = dsn;
  m_user = user;
  m_password = password;
  m_layoutReady = false;
  m_owner = ClaimOwner::For(dsn, user, password, m_livenessSeconds);
}

bool QueuedOutgoingJobs::TakeNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                     std::string& data, int32_t& retryCount,
                                     COutgoingQueue::Source& source) {
  WriteUnwritten();
  if (!m_layoutReady) {
    EnsureClaimLayout(m_dispensor);
    m_layoutReady = true;
  }
  std::string claimKey = m_owner->Name() + "/" + std::to_string(m_handset) + "/" +
                         std::to_string(++m_claimCount);
  const bool taken =
      m_queue.GetNextJob(id, phoneNumber, type, data, retryCount, m_handset, source, claimKey);
  if (taken) m_claims[id] = claimKey;
  return taken;
}

std::string QueuedOutgoingJobs::ClaimKeyOf(int32_t id) {
  const auto claim = m_claims.find(id);
  if (claim == m_claims.end()) return {};  // not claimed here: no claim matches
  std::string key = claim->second;
  m_claims.erase(claim);
  return key;
}

void QueuedOutgoingJobs::Write(const Outcome& outcome) {
  const COutgoingQueue::Settled settled =
      outcome.asResult ? m_queue.SettleClaimedJob(outcome.id, outcome.claimKey, outcome.status,
                                                  m_handset, outcome.messageReference)
                       : m_queue.ReturnClaimedJob(outcome.id, outcome.claimKey, outcome.status,
                                                  outcome.retryCount);
  if (settled == COutgoingQueue::Settled::kWritten) return;
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      "The outcome of job " + std::to_string(outcome.id) + " of SMSOutgoing (status " +
          std::to_string(outcome.status) + ") on handset " + std::to_string(m_handset) +
          " is not recorded: " +
          (settled == COutgoingQueue::Settled::kRowGone
               ? "the row no longer exists"
               : "the row was put back and claimed again meanwhile"));
}

void QueuedOutgoingJobs::Keep(Outcome outcome) {
  m_unwritten.push_back(std::move(outcome));
}

void QueuedOutgoingJobs::WriteUnwritten() {
  while (!m_unwritten.empty()) {
    Write(m_unwritten.front());  // throws on: no new work while an outcome is unwritten
    m_unwritten.erase(m_unwritten.begin());
  }
}

void QueuedOutgoingJobs::RecordJobStatus(int32_t id, EnumJobStatus status,
                                         int32_t messageReference) {
  Outcome outcome{id, ClaimKeyOf(id), status, true, messageReference, -1};
  try {
    Write(outcome);
  } catch (...) {
    Keep(std::move(outcome));
    throw;
  }
}

void QueuedOutgoingJobs::ReturnJob(int32_t id, EnumJobStatus status, int32_t retryCount,
                                   bool final) {
  Outcome outcome{id, ClaimKeyOf(id), final ? status : jsPending, false, 0, retryCount};
  try {
    Write(outcome);
  } catch (...) {
    Keep(std::move(outcome));
    throw;
  }
}
