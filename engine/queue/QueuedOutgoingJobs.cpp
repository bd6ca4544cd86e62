/*
 * Takes a job through claim, handing out and settling for one worker. TakeNextJob first clears the
 * outcomes still owed, then hands out the front of m_held, claiming more rows when it is empty,
 * and notes the claim key under the job's id in m_claims. The recording methods look that key up
 * again, so a job is settled under the claim it was taken with. A write that throws moves the
 * outcome to m_unwritten, which the next take works off before it claims anything. UseDataSource
 * has to come before the first take, because it sets m_owner.
 */
#include "engine/queue/QueuedOutgoingJobs.h"

#include <algorithm>
#include <iterator>

#include "engine/queue/QueueLayout.h"
#include "foundation/errors/ErrorReporting.h"

namespace {

constexpr const char* kFunction = "CHandset::TakeNextJob";
// How long a claim waits for the server's identity on the queue database to be known
// (ClaimOwner::AwaitIdentity) before the pass goes on without a job.
constexpr std::chrono::milliseconds kIdentityWait{2000};

}  // namespace

QueuedOutgoingJobs::QueuedOutgoingJobs(int32_t handset, int32_t livenessSeconds, int32_t claimBatch,
                                       std::shared_ptr<KeptOutcomes> kept)
    : m_handset(handset),
      m_livenessSeconds(livenessSeconds),
      m_claimBatch(std::max(claimBatch, 1)),
      m_queue(&m_dispensor),
      m_notifications(&m_dispensor),
      m_kept(std::move(kept)) {
  // The same few claims and outcomes all day: the database keeps their plans.
  m_dispensor.KeepStatementsPrepared(true);
}

QueuedOutgoingJobs::~QueuedOutgoingJobs() { PutBackHeld(); }

void QueuedOutgoingJobs::UseDataSource(const std::string& dsn, const std::string& user,
                                       const std::string& password) {
  // A repeated call with the same values leaves the held rows, the owner and the layout flag as
  // they are. On the first call m_owner is null, so the full set-up below runs even if the strings
  // are equal.
  if (m_owner && dsn == m_dsn && user == m_user && password == m_password) {
    m_dispensor.UseConnectionParameters(dsn, user, password);
    return;
  }
  // This has to precede the new connection parameters, since the put-back goes through the same
  // dispensor.
  PutBackHeld();  // on the database they were claimed from
  m_dispensor.UseConnectionParameters(dsn, user, password);
  m_dsn = dsn;
  m_user = user;
  m_password = password;
  m_layoutReady = false;
  m_owner = ClaimOwner::For(dsn, user, password, m_livenessSeconds);
}

bool QueuedOutgoingJobs::TakeNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                     std::string& data, int32_t& retryCount,
                                     COutgoingQueue::Source& source) {
  WriteKeptOutcomes();
  // No claim under an identity another running server may have too: its reports would settle
  // that server's jobs.
  if (m_held.empty() && !m_owner->AwaitIdentity(kIdentityWait)) {
    // Moving out of an empty job resets the caller's output arguments, so no values of an earlier
    // job remain when false is returned.
    COutgoingQueue::Job{}.MoveTo(id, phoneNumber, type, data, retryCount, source);
    return false;
  }
  const std::string owner = m_owner->Name();
  // Held rows of an earlier owner name were put back by the other servers: never sent here.
  if (!m_held.empty() && m_heldKey.compare(0, owner.size() + 1, owner + "/") != 0) m_held.clear();
  if (m_held.empty()) {
    // With owner A and handset 7 the first claim is A/7/1 and the next A/7/2. The rising count
    // lets an outcome of the earlier claim be told from a later claim of the same row.
    std::string claimKey =
        owner + "/" + std::to_string(m_handset) + "/" + std::to_string(++m_claimCount);
    // m_quick starts false, so the first claim asks for one row. With a batch of 4 and the 250 ms
    // limit, a job recorded after 100 ms makes the next claim ask for up to 4, and one recorded
    // after 300 ms brings it back to 1.
    std::vector<COutgoingQueue::Job> claimed =
        m_queue.ClaimJobs(m_handset, m_quick ? m_claimBatch : 1, claimKey);
    m_held.assign(std::make_move_iterator(claimed.begin()), std::make_move_iterator(claimed.end()));
    m_heldKey = claimKey;
  }
  if (m_held.empty()) {
    COutgoingQueue::Job{}.MoveTo(id, phoneNumber, type, data, retryCount, source);
    return false;
  }
  std::move(m_held.front()).MoveTo(id, phoneNumber, type, data, retryCount, source);
  m_held.pop_front();
  m_claims[id] = {m_heldKey, m_dsn, m_user};
  // Timed from the handing out, not from the claim, so a job that waited in m_held is not counted
  // as slow for that wait.
  m_takenAt = std::chrono::steady_clock::now();
  return true;
}

// The flag is set last: if making the layout throws, the next call tries again.
void QueuedOutgoingJobs::EnsureLayout() {
  if (m_layoutReady) return;
  m_queue.RecordClaims(EnsureClaimLayout(m_dispensor));
  m_layoutReady = true;
}

void QueuedOutgoingJobs::WriteKeptOutcomes() {
  EnsureLayout();
  if (m_kept) m_kept->WriteEarlierRun(m_dsn, m_user, m_queue, kFunction);
  WriteUnwritten();
}

// Never throws, so the destructor and the catch block in ReturnJob can call it without losing the
// failure being handled.
void QueuedOutgoingJobs::PutBackHeld() {
  try {
    if (m_held.empty()) {
      m_queue.PutBackUnsettled();  // an earlier put-back that failed
      return;
    }
    // Read before the clear, as the jobs already handed out share the same key. If 10, 11 and 12
    // were claimed and 10 is out, PutBack gets 11. Clearing before the database call means that a
    // failed put-back cannot leave these rows to be handed out.
    const int32_t first = m_held.front().id;
    m_held.clear();
    m_queue.PutBack(m_heldKey, first);
  } catch (...) {
    // The rows stay unsettled: the next claim or the next call takes them up.
  }
}

void QueuedOutgoingJobs::Ended(bool quick) {
  m_quick = quick && std::chrono::steady_clock::now() - m_takenAt < m_quickJob;
}

// Uses up the claim: a second call for the same id would find no key. Callers therefore build the
// outcome once and pass that same object to both Write and Keep.
KeptOutcome QueuedOutgoingJobs::OutcomeOf(int32_t id, EnumJobStatus status, bool asResult,
                                          int32_t messageReference, int32_t retryCount) {
  // A job not claimed here gets no claim: its outcome matches no row.
  Claim claim{{}, m_dsn, m_user};
  if (const auto found = m_claims.find(id); found != m_claims.end()) {
    claim = std::move(found->second);
    m_claims.erase(found);
  }
  return KeptOutcome{claim.dsn, claim.user, m_handset,        id,        claim.key,
                     status,    asResult,   messageReference, retryCount};
}

void QueuedOutgoingJobs::Write(const KeptOutcome& outcome) {
  ReportNotRecorded(outcome, KeptOutcomes::Write(m_queue, outcome));
}

void QueuedOutgoingJobs::ReportNotRecorded(const KeptOutcome& outcome,
                                           COutgoingQueue::Settled settled) {
  if (settled == COutgoingQueue::Settled::kWritten) return;
  WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                         "The outcome of job " + std::to_string(outcome.id) +
                             " of SMSOutgoing (status " + std::to_string(outcome.status) +
                             ") on handset " + std::to_string(m_handset) + " is not recorded: " +
                             (settled == COutgoingQueue::Settled::kRowGone
                                  ? "the row no longer exists"
                                  : "the row was put back and claimed again meanwhile"));
}

void QueuedOutgoingJobs::Keep(const KeptOutcome& outcome) {
  m_unwritten.push_back({outcome, m_kept ? m_kept->Keep(outcome) : 0});
}

// Works from the oldest outcome on. If Write throws, neither Forget nor the erase is reached, so
// the entry and its record stay for the next attempt. An entry skipped because of its data source
// leaves memory here, while its record on disk remains.
void QueuedOutgoingJobs::WriteUnwritten() {
  while (!m_unwritten.empty()) {
    const Unwritten& first = m_unwritten.front();
    const bool ownSource = first.outcome.dsn == m_dsn && first.outcome.user == m_user;
    // The data source changed meanwhile: a record on disk waits for a run on its own database.
    if (ownSource || first.record == 0) {
      Write(first.outcome);  // throws on: no new work while an outcome is unwritten
      if (m_kept) m_kept->Forget(first.record);
    }
    m_unwritten.erase(m_unwritten.begin());
  }
}

void QueuedOutgoingJobs::RecordJobStatus(int32_t id, EnumJobStatus status,
                                         int32_t messageReference) {
  const KeptOutcome outcome = OutcomeOf(id, status, true, messageReference, -1);
  try {
    Write(outcome);
  } catch (...) {
    // A failed write also ends the run of quick jobs, so the next claim takes a single row.
    Ended(false);
    Keep(outcome);
    throw;
  }
  Ended(true);
}

QueuedOutgoingJobs::SentRecord QueuedOutgoingJobs::RecordSentWithNotification(
    int32_t id, EnumJobStatus status, int32_t messageReference,
    const platform::db::Params& notification) {
  const auto claim = m_claims.find(id);
  // Returning here leaves m_claims untouched, so the caller's later RecordJobStatus still finds
  // the key.
  if (claim == m_claims.end() || claim->second.dsn != m_dsn || claim->second.user != m_user) {
    return SentRecord::kSeparately;
  }
  std::optional<COutgoingQueue::Settled> settled;
  try {
    settled = m_queue.SettleClaimedJobWithNotification(
        id, claim->second.key, status, m_handset, messageReference, m_notifications, notification);
  } catch (...) {
    const KeptOutcome outcome = OutcomeOf(id, status, true, messageReference, -1);
    Ended(false);
    Keep(outcome);
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, "CHandset::StoreNotification",
                           "The sent notification of job " + std::to_string(id) +
                               " of SMSOutgoing on handset " + std::to_string(m_handset) +
                               " may not have been stored: the database did not answer whether "
                               "the statement that stores it with the job's outcome was written");
    throw;
  }
  if (!settled) return SentRecord::kSeparately;
  // Built after the statement has succeeded, for the report and to remove the settled job from
  // m_claims.
  const KeptOutcome outcome = OutcomeOf(id, status, true, messageReference, -1);
  ReportNotRecorded(outcome, *settled);
  Ended(true);
  return *settled == COutgoingQueue::Settled::kWritten ? SentRecord::kBoth
                                                       : SentRecord::kOutcomeOnly;
}

void QueuedOutgoingJobs::ReturnJob(int32_t id, EnumJobStatus status, int32_t retryCount,
                                   bool final) {
  // Unless final is true, the status passed in is replaced by jsPending.
  const KeptOutcome outcome = OutcomeOf(id, final ? status : jsPending, false, 0, retryCount);
  Ended(false);
  try {
    Write(outcome);
  } catch (...) {
    Keep(outcome);
    PutBackHeld();
    throw;
  }
  PutBackHeld();
}
