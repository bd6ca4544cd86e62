#pragma once
// The table SMSOutgoing: jobs written by applications, claimed, sent and settled by the handset
// workers, counted and purged by the engine.
//
// Jobs are claimed by an UPDATE from Status 0 to 1 that is conditional on Status 0: one worker
// wins each row, across the handsets of one server and across servers on one database.
//
// Recorded claims (RecordClaims(true), where the servers' table SMSOutgoingClaims exists): the
// claim's name goes into SMSOutgoingClaims with the status change, in one statement or one
// transaction (see ClaimOwner); SMSOutgoing itself is never given a column. One claim takes up
// to a small number of the oldest rows, and the claims spread the workers over the oldest rows
// instead of letting them all race for the lowest Ids: PostgreSQL skips rows that another claim
// holds locked (FOR UPDATE SKIP LOCKED) and records the claim in the same statement, reading
// first only a window of Ids from the oldest pending one (a plan bounded without statistics);
// MariaDB does the same in a short transaction (SELECT ... FOR UPDATE SKIP LOCKED, the UPDATE of
// the rows it locked, the records) under read committed, which it sets for the connection's
// session; SQLite (one writer) in a transaction begun IMMEDIATE. Each worker gets
// its own rows oldest first. A row put back to pending loses its record.
// Unrecorded claims (the default): the oldest pending row, one per claim, by the update alone;
// outcomes are written while the row is in processing.
//
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/CJobQueue.h"
#include "engine/queue/JobSource.h"
#include "engine/queue/OldestFloor.h"

class CNotificationQueue;

class COutgoingQueue : public CJobQueue {
 public:
  using Source = JobSource;

  explicit COutgoingQueue(CDBConnectionDispensor* dispensor);
  ~COutgoingQueue() override;

  // Whether claims are recorded in SMSOutgoingClaims (see above).
  void RecordClaims(bool recorded) { m_recorded = recorded; }
  bool ClaimsRecorded() const { return m_recorded; }

  // A claimed job: what its worker sends from.
  struct Job {
    int32_t id = -1;
    std::string phoneNumber;
    int32_t type = 0;
    std::string data;
    int32_t retryCount = 0;
    Source source;
    std::string claimedBy;  // the claim record's name, where a report's look-up read it

    // Hands the fields to the callers' out-parameters, moving the texts.
    void MoveTo(int32_t& outId, std::string& outPhoneNumber, int32_t& outType, std::string& outData,
                int32_t& outRetryCount, Source& outSource) && {
      outId = id;
      outPhoneNumber = std::move(phoneNumber);
      outType = type;
      outData = std::move(data);
      outRetryCount = retryCount;
      outSource = std::move(source);
    }
  };

  // How an outcome of a claimed job ended.
  enum class Settled {
    kWritten,  // recorded (also when an earlier run's reply was lost)
    kRowGone,  // the row no longer exists (purged, or deleted as an older sent row)
    kNotOurs,  // the row is no longer under this claim (put back and claimed again)
  };

  // Claims the oldest pending job for handset h (its own or handset 0's) under claimKey, a
  // name no other claim uses ("<owner>/<handset>/<count>", at most 40 characters). False, with
  // Id -1, empty texts and zeros, when there is none. When a claim failed halfway (its reply
  // lost, or the claimed row not read), the next call first takes up the row still claimed
  // under that claim's key and answers it in claimKey, so no claim is left behind unseen.
  bool GetNextJob(int32_t& id, std::string& phoneNumber, int32_t& type, std::string& data,
                  int32_t& retryCount, int32_t handset, Source& source, std::string& claimKey);
  // The same for up to `limit` (at least 1) of the oldest pending jobs at once, all under
  // claimKey; oldest first, empty when there is none. A claim that failed halfway is taken up
  // whole (every row still claimed under its key). Unrecorded: one row at most.
  std::vector<Job> ClaimJobs(int32_t handset, int32_t limit, std::string& claimKey);
  // Puts the jobs claimed as claimKey with Id >= firstId that are still in processing back to
  // pending, as they were before the claim (no retry counted): jobs claimed but never sent.
  // One attempt; when it fails, the next claim first takes up the rows still under claimKey,
  // or PutBackUnsettled puts them back. Unrecorded: the row firstId.
  void PutBack(const std::string& claimKey, int32_t firstId);
  // Puts back the rows of a claim or put-back that failed halfway (see above), for a worker
  // that claims no more; no database call when there are none. One attempt.
  void PutBackUnsettled();
  // The outcome of sending a job claimed as claimKey (as SetJobResult), written only while the
  // row is still under that claim. A sent job (jsSent) also deletes every older sent row.
  Settled SettleClaimedJob(int32_t id, const std::string& claimKey, EnumJobStatus status,
                           int32_t handset, int32_t messageReference);
  // SettleClaimedJob on PostgreSQL with a notification about the job (`notification`:
  // CNotificationQueue::Values) inserted into `notifications` (on this queue's dispensor; its Id
  // chosen by CJobQueue::InsertInStatement) in the same statement, only when the outcome is
  // written: kWritten with the notification stored, else neither. Nothing (and nothing done)
  // elsewhere, and when the statement failed and was rolled back: the caller stores and writes
  // them separately. A statement whose reply was lost is read back (written: kWritten, the
  // notification with it; not written: nothing); a read-back that fails leaves as
  // CDatabase_com_error with OutcomeUnknown() set.
  std::optional<Settled> SettleClaimedJobWithNotification(int32_t id, const std::string& claimKey,
                                                          EnumJobStatus status, int32_t handset,
                                                          int32_t messageReference,
                                                          CNotificationQueue& notifications,
                                                          const platform::db::Params& notification);
  // A failed attempt of a job claimed as claimKey: its status and retry count, written only
  // while the row is still under that claim.
  Settled ReturnClaimedJob(int32_t id, const std::string& claimKey, EnumJobStatus status,
                           int32_t retryCount);
  // Reads one job as GetJob does; false when there is no such row.
  bool ReadJob(int32_t id, std::string& phoneNumber, int32_t& type, std::string& data,
               int32_t& handset, Source& source);
  // Reads one job; a missing row fails with ADO's no-current-record error.
  void GetJob(int32_t id, std::string& phoneNumber, int32_t& type, std::string& data,
              int32_t& handset, Source& source);
  // The outcome of sending by Id alone, whoever holds the row (it must exist: expected count 1).
  // A sent job (jsSent) also deletes every older sent row. The workers and delivery reports
  // settle through SettleClaimedJob and SettleReportedJob instead, which name their claim.
  void SetJobResult(int32_t id, EnumJobStatus status, int32_t handset, int32_t messageReference);
  // The outcome of a delivery report (jsSent or jsDeliveryFailed) for the job that
  // FindJobByMessageRef found waiting under the claim `claimedBy` (its Job::claimedBy), with the
  // handset and reference; written only while the row still waits for its report under that
  // claim (where claims are not recorded: while it waits). A sent one also deletes every older
  // sent row. kRowGone or kNotOurs, nothing changed, when the row is gone or no longer so.
  Settled SettleReportedJob(int32_t id, const std::string& claimedBy, EnumJobStatus status,
                            int32_t handset, int32_t messageReference);
  // Changes the status (and the retry count unless it is -1) of a job still in processing; a job
  // no longer in processing is left alone.
  void SetJobStatus(int32_t id, EnumJobStatus status, int32_t retryCount);
  // The claim owners whose jobs this server's delivery reports settle: every owner name that
  // begins with `identityPrefix` (the server's identity and a dot: its runs, before restarts
  // too), and each of `ownerNames` (names under an identity the server held before it took a new
  // one: its own, and the earlier runs of that identity, which no running server had then).
  struct ReportOwners {
    ReportOwners(std::string prefix) : identityPrefix(std::move(prefix)) {}
    ReportOwners(const char* prefix) : identityPrefix(prefix) {}
    ReportOwners(std::string prefix, std::vector<std::string> names)
        : identityPrefix(std::move(prefix)), ownerNames(std::move(names)) {}
    std::string identityPrefix;
    std::vector<std::string> ownerNames;
  };
  // The newest job waiting for a delivery report (status 9) with this handset and reference, or
  // -1: references repeat after 256 messages, and an older job still waiting lost its report.
  // Where claims are recorded, only among the jobs this server sent: those whose claim record
  // names one of `owners` (see ServerIdentity), since the handset numbers and references of
  // several servers on one table collide. A row without a claim record (written in Status 9 by
  // other software) is no server's; a record whose owner name carries no server identity
  // (claimed by an earlier version) matches by handset and reference alone.
  // `job`, when given, gets the found row's values (its retry count and claim record too), read
  // in the same statement.
  int32_t FindJobByMessageRef(int32_t handset, int32_t messageReference, const ReportOwners& owners,
                              Job* job = nullptr);
  // The look-up of FindJobByMessageRef and SettleReport: the rows waiting for a report of the
  // handset and reference that this server sent (`recorded`: where claims are recorded, by the
  // rule on the claim record above, of which this is the one text), newest first, with the
  // job's values (kJobColumns) and the claim record (ClaimedBy). Its parameters join `params`.
  static std::string SentAndWaitingForReport(bool recorded, int32_t handset,
                                             int32_t messageReference, const ReportOwners& owners,
                                             platform::db::Params& params);
  // Every row waiting for a report of the handset and reference, oldest first, whoever sent
  // it: "job <id> (<claim owner>)", or "job <id> (no record of its sender)".
  std::vector<std::string> ReportSenders(int32_t handset, int32_t messageReference);
  // The notification a delivery report stores about its job (SettleReport).
  struct ReportNotification {
    int32_t type = 0;  // ntDeliveryReport or ntDeliveryFailure
    int32_t errorCode = 0;
    std::string timeStamp;
    bool wanted = false;  // stored for every job; else only for the e-mail gateway's (type 2)
  };
  // A delivery report in one statement, on PostgreSQL only (false elsewhere, nothing done): the
  // look-up of FindJobByMessageRef, the outcome `status` (jsSent or jsDeliveryFailed) written as
  // SetJobResult writes it but only while the row still waits for its report (with a sent one
  // the delete of the older sent rows), and the notification about the settled job inserted
  // into `notifications` (on this queue's dispensor; its Id chosen by
  // CJobQueue::InsertInStatement). `id` gets the job settled, -1 when none waits; `stored`
  // whether the notification was inserted. A failure (a collision on the notification's Id
  // too) rolls all of it back and leaves as CDatabase_com_error after one attempt.
  bool SettleReport(int32_t handset, int32_t messageReference, EnumJobStatus status,
                    const ReportOwners& owners, CNotificationQueue& notifications,
                    const ReportNotification& notification, int32_t& id, bool& stored);
  // Number of pending jobs (status 0).
  int32_t GetPendingCount();
  // Deletes every job that is not in processing.
  void Purge() override;

  // Inserts a pending job (status 0, no retry count) for the engine's SendMessage in queued mode;
  // returns its Id.
  int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                 int32_t handset);
  // The status of job `id`; false when there is no such row (a sent row leaves the table when a
  // newer one is sent).
  bool GetJobStatus(int32_t id, EnumJobStatus& status);

 private:
  std::vector<Job> ReadClaimed(const std::string& claimKey, int32_t firstId);
  // The Ids from the oldest pending one that a claim on PostgreSQL reads first.
  static constexpr int32_t kClaimWindow = 128;
  // Where a windowed claim on PostgreSQL begins to look for the oldest pending row. A row
  // pending again below it waits up to OldestFloor::kLife when another claimer put it back or
  // returned it, none when this queue did (Forget).
  OldestFloor m_pendingFloor;
  std::vector<Job> ClaimOnPostgreSQL(int32_t handset, int32_t limit, const std::string& claimKey,
                                     bool windowed);
  std::vector<Job> ClaimUnrecorded(int32_t handset);
  std::vector<Job> ClaimInTransaction(int32_t handset, int32_t limit, const std::string& claimKey);
  // Deletes the claim records of claimKey for the Ids firstId to lastId; one attempt.
  void ForgetClaims(const std::string& claimKey, int32_t firstId, int32_t lastId);
  void DeleteOlderSent(int32_t id);
  Settled CheckSettled(int32_t id, const std::string& claimKey, EnumJobStatus status);
  // "UPDATE SMSOutgoing SET <column>=?, ... WHERE Id=? AND Status=?", and where claims are
  // recorded only while the row's claim record names the claim (a last parameter).
  std::string UpdateUnderClaim(std::initializer_list<const char*> columns);
  // The outcome of a job in Status `from` under claimKey (SettleClaimedJob, SettleReportedJob).
  Settled Settle(int32_t id, const std::string& claimKey, EnumJobStatus from, EnumJobStatus status,
                 int32_t handset, int32_t messageReference);
  // A claim that failed halfway, or a put-back that failed: its rows from m_unsettledFrom on.
  std::string m_unsettledKey;
  int32_t m_unsettledFrom = 0;
  bool m_recorded = false;
  // The connection's dialect, with the session's settings for the queue made once per
  // connection: MariaDB reads committed, PostgreSQL plans no bitmap scans.
  platform::db::Dialect SessionDialect();
  // The dispensor's opening whose session has the settings, 0 for none.
  uint64_t m_sessionOpening = 0;
};
