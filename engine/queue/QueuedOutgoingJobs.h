#pragma once
// A handset worker's side of the outgoing queue table: its own connection and COutgoingQueue,
// the claim of the next job, the recording of outcomes, and the guards of the shared table.
//
// - Claims are named "<owner>/<handset>/<count>" after the process's ClaimOwner of the data source,
//   whose heartbeat keeps them: a row claimed by a server that died goes back to pending within
//   the liveness period, a row of a live server never (ClaimOwner).
// - A worker whose jobs end quickly (a transport that answers at once) claims a few rows at a
//   time and hands them out one by one; a slow one (a modem: seconds per message) claims one.
//   The rows held are put back to pending, never sent, when an attempt fails (the job put back
//   for another attempt stays the oldest), when the data source changes, when the worker ends,
//   and when the server's owner name has changed (the other servers took this one as gone and
//   put its claims back). The worker puts them back (PutBackHeld) wherever it stops taking
//   jobs between two of them, so no row waits claimed under a live server that will not send
//   it.
// - Outcomes are written only while the row is still under the worker's claim. An outcome that
//   could not be written (the database failed after the executer's attempts) is kept and
//   written again before the worker takes new work; TakeNextJob throws while it still cannot be
//   written, so a sent message is never put back and sent again because its status was lost. A
//   kept outcome whose row is gone or claimed again meanwhile is dropped with an event-log
//   warning: it never holds up the next claim. A kept outcome is also written through to the
//   server's KeptOutcomes file, so that one still unwritten when the server ends is written by
//   its next start; the outcomes an earlier run kept for this data source are written before
//   the first claim.
// - The worker's connection keeps its statements prepared (PostgreSQL, and MariaDB where they name
//   their columns: planned or parsed once, not at every claim and outcome;
//   platform::db::Connection::KeepStatementsPrepared).
// - The first use of a data source makes the servers' own tables where they are missing
//   (QueueLayout); without them the claims record no owner (one row per claim, COutgoingQueue)
//   and the ClaimOwner keeps nothing.
//
// Failures leave as CDatabase_com_error.
// Thread rules: the worker thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "engine/queue/ClaimOwner.h"
#include "engine/queue/KeptOutcomes.h"
#include "foundation/db/CDBConnectionDispensor.h"

class QueuedOutgoingJobs {
 public:
  static constexpr int32_t kClaimBatch = 4;
  // A job ended within this time after it was taken counts as quick (SetQuickJob).
  static constexpr std::chrono::milliseconds kQuickJob{250};

  // livenessSeconds: how long another server waits for this one's heartbeat before it takes
  // this server's claims back (ClaimOwner).
  // claimBatch: the most rows one claim takes (at least 1).
  // kept: where outcomes that cannot be written are kept on disk (null: in memory only).
  QueuedOutgoingJobs(int32_t handset, int32_t livenessSeconds, int32_t claimBatch = kClaimBatch,
                     std::shared_ptr<KeptOutcomes> kept = KeptOutcomes::ForProcess());
  ~QueuedOutgoingJobs();

  // How soon after it was taken a job must end to count as quick.
  void SetQuickJob(std::chrono::milliseconds quickJob) { m_quickJob = quickJob; }
  // The data source to use; a change closes the open connection.
  void UseDataSource(const std::string& dsn, const std::string& user, const std::string& password);

  // Writes the kept outcomes, then claims the next job; none while the server's identity on the
  // queue database is not yet known to be its own (ClaimOwner::AwaitIdentity, waited for a
  // little).
  bool TakeNextJob(int32_t& id, std::string& phoneNumber, int32_t& type, std::string& data,
                   int32_t& retryCount, COutgoingQueue::Source& source);
  // The outcome of a send; kept for a later pass when it cannot be written (and thrown on).
  void RecordJobStatus(int32_t id, EnumJobStatus status, int32_t messageReference);
  // How RecordSentWithNotification ended.
  enum class SentRecord {
    kSeparately,   // nothing written: the caller stores the notification and records the outcome
    kBoth,         // the outcome written with the notification
    kOutcomeOnly,  // the outcome settled (a row gone or claimed again: not recorded, said in the
                   // event log as RecordJobStatus says it); the notification not stored
  };
  // The outcome of a send with the notification about it (CNotificationQueue::Values) in one
  // statement where that is built (COutgoingQueue::SettleClaimedJobWithNotification), on the
  // data source the job was claimed from. When the database does not tell whether it was
  // written, the outcome is kept as RecordJobStatus keeps it (the notification was stored with
  // it if it was written), the event log says so, and the failure is thrown on.
  SentRecord RecordSentWithNotification(int32_t id, EnumJobStatus status, int32_t messageReference,
                                        const platform::db::Params& notification);
  // A failed attempt: pending again (final false) or the failure status (final true); kept as
  // an outcome is when it cannot be written.
  void ReturnJob(int32_t id, EnumJobStatus status, int32_t retryCount, bool final);

  // Puts the rows claimed and not yet handed out back to pending, for a worker that stops
  // taking jobs (its slot disabled, its device gone, the queue switched off); nothing to do,
  // no database call, when none is held. One attempt: a failure is left for the next claim to
  // take up, or for the next call, which the idle worker makes on every pass. Worker thread
  // only.
  void PutBackHeld();

  // Writes the outcomes kept (an earlier run's for this data source, then this worker's), for a
  // worker that takes no new work (a stopping server); throws on while one cannot be written.
  void WriteKeptOutcomes();
  bool HasUnwrittenOutcomes() const { return !m_unwritten.empty(); }
  // Number of rows claimed and not yet handed out (tests).
  size_t HeldJobs() const { return m_held.size(); }
  // The owner name the claims carry (tests).
  std::string OwnerName() const { return m_owner ? m_owner->Name() : std::string(); }
  // Waits up to `wait` until a take can claim: the server's identity on the queue database is
  // known (a take waits only a short while for it and then finds no job). Tests.
  bool AwaitClaims(std::chrono::milliseconds wait) {
    return m_owner && m_owner->AwaitIdentity(wait);
  }

 private:
  struct Unwritten {
    KeptOutcome outcome;
    uint64_t record;  // in m_kept; 0 when kept in memory only
  };
  KeptOutcome OutcomeOf(int32_t id, EnumJobStatus status, bool asResult, int32_t messageReference,
                        int32_t retryCount);
  // An outcome whose row is gone or claimed again is dropped with an event-log warning.
  void Write(const KeptOutcome& outcome);
  void ReportNotRecorded(const KeptOutcome& outcome, COutgoingQueue::Settled settled);
  void Keep(const KeptOutcome& outcome);
  void EnsureLayout();
  void WriteUnwritten();
  void Ended(bool quick);

  const int32_t m_handset;
  const int32_t m_livenessSeconds;
  const int32_t m_claimBatch;
  std::string m_dsn, m_user, m_password;
  std::shared_ptr<ClaimOwner> m_owner;
  bool m_layoutReady = false;
  uint32_t m_claimCount = 0;
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_queue;
  CNotificationQueue m_notifications;  // on m_dispensor, for outcomes with their notification
  struct Claim {
    std::string key;
    std::string dsn, user;  // the data source it was made on
  };
  std::map<int32_t, Claim> m_claims;       // the jobs handed out and not yet settled
  std::deque<COutgoingQueue::Job> m_held;  // claimed, not yet handed out, oldest first
  std::string m_heldKey;
  bool m_quick = false;  // the last job ended quickly
  std::chrono::milliseconds m_quickJob = kQuickJob;
  std::chrono::steady_clock::time_point m_takenAt;
  std::shared_ptr<KeptOutcomes> m_kept;
  std::vector<Unwritten> m_unwritten;
};
