#include "engine/queue/COutgoingQueue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/queue/CNotificationQueue.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"

namespace {

COutgoingQueue::Source ReadSource(const RecordsetPtr& rows) {
  return {GetFieldLongNullSafe(rows, "SourceType"), GetFieldStringNullSafe(rows, "SourceId"),
          GetFieldStringNullSafe(rows, "SourceName")};
}

// The claimed rows from the current one on (at most `limit`), oldest first.
std::vector<COutgoingQueue::Job> ReadClaimedJobs(const RecordsetPtr& rows,
                                                 size_t limit = SIZE_MAX) {
  std::vector<COutgoingQueue::Job> jobs;
  for (; rows && !rows->IsEOF() && jobs.size() < limit; rows->MoveNext()) {
    COutgoingQueue::Job job;
    job.id = GetFieldLong(rows, "Id");
    job.phoneNumber = GetFieldString(rows, "PhoneNumber");
    job.type = GetFieldLong(rows, "Type");
    job.data = GetFieldString(rows, "Data");
    job.source = ReadSource(rows);
    job.retryCount = GetFieldLongNullSafe(rows, "RetryCount");
    jobs.push_back(std::move(job));
  }
  std::sort(jobs.begin(), jobs.end(),
            [](const COutgoingQueue::Job& a, const COutgoingQueue::Job& b) { return a.id < b.id; });
  return jobs;
}

// "(?, ?, ...)" for `ids`, whose values join `params`.
std::string IdList(const std::vector<int32_t>& ids, platform::db::Params& params) {
  std::string list = "(";
  for (int32_t id : ids) {
    list += list.size() == 1 ? "?" : ", ?";
    params.emplace_back(id);
  }
  return list + ")";
}

// PostgreSQL's delete of the sent rows older than a sent one (Status, Id, Status): rows that
// another delete holds are its to delete, and are skipped rather than waited for. The rows are
// locked once, in an array evaluated before the delete (as a join, a recheck of a row changed
// meanwhile runs the locking subquery again and locks more rows than it deletes).
// The sent Status is written as a number, so that any plan may read the rows from the servers'
// index of sent rows (SMSOutgoingSent, whose condition a parameter cannot be proven to meet).
// Read along that index in Id order (the order of the locks), never by a bitmap scan (see
// SessionDialect): a bitmap scan visits the heap page of every entry of a row deleted since the
// last vacuum, where an index scan marks those entries dead for the next delete to pass over.
static_assert(jsSent == 2 && jsPending == 0);
constexpr const char* kDeleteOlderSentSkippingLocked =
    "DELETE FROM SMSOutgoing WHERE Id=ANY(ARRAY(SELECT Id FROM SMSOutgoing WHERE Status=2 AND "
    "Id<? ORDER BY Id FOR UPDATE SKIP LOCKED)) AND Status=2";
// With the rows deleted (a statement "older" that returns their Ids), their claim records, so
// that no record outlives its row (the owners' sweep would delete each alone).
constexpr const char* kForgetClaimsOfOlder =
    "DELETE FROM SMSOutgoingClaims WHERE Id IN (SELECT Id FROM older)";

// The parts of a WITH, after a part "settled" that returns the Id of the row it wrote, that
// delete the sent rows below `below` (a parameter by default) once that row was written, as
// DeleteOlderSent, with their claim records where the servers' tables are there.
std::string OlderSentDeleted(bool recorded, const std::string& below = "?") {
  std::string older = kDeleteOlderSentSkippingLocked;
  older.replace(older.find("Id<?") + 3, 1, below);
  return ", older AS (" + older + " AND EXISTS (SELECT 1 FROM settled) RETURNING Id)" +
         (recorded ? std::string(", forgotten AS (") + kForgetClaimsOfOlder + ")" : "");
}

// The columns a claimed job is read from (ReadClaimedJobs), named so that MariaDB may keep the
// statements that read them prepared.
constexpr const char* kJobColumns =
    "Id, PhoneNumber, Type, Data, SourceType, SourceId, SourceName, RetryCount";

// The rows waiting for a delivery report of a handset and reference (two parameters), with each
// row's claim record where the servers' tables are there (see FindJobByMessageRef): joined by its
// primary key, so that it is read once per row however often the statement names it.
std::string WaitingForReport(bool recorded) {
  static_assert(jsSentNotConfirmed == 9);
  return std::string(
             "SELECT SMSOutgoing.Id AS Id, PhoneNumber, Type, Data, SourceType, SourceId, "
             "SourceName, RetryCount") +
         (recorded ? ", SMSOutgoingClaims.ClaimedBy AS ClaimedBy FROM SMSOutgoing LEFT JOIN "
                     "SMSOutgoingClaims ON SMSOutgoingClaims.Id=SMSOutgoing.Id"
                   : " FROM SMSOutgoing") +
         " WHERE SMSOutgoing.Status=9 AND Handset=? AND MessageRef=?";
}

// The row's claim record names the claim (the statement's last parameter).
constexpr const char* kUnderClaim =
    "EXISTS (SELECT 1 FROM SMSOutgoingClaims WHERE SMSOutgoingClaims.Id=SMSOutgoing.Id AND "
    "SMSOutgoingClaims.ClaimedBy=?)";

}  // namespace

COutgoingQueue::COutgoingQueue(CDBConnectionDispensor* dispensor)
    : CJobQueue(dispensor, "SMSOutgoing") {}

COutgoingQueue::~COutgoingQueue() = default;

bool COutgoingQueue::GetNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                std::string& data, int32_t& retryCount, int32_t handset,
                                Source& source, std::string& claimKey) {
  std::vector<Job> jobs = ClaimJobs(handset, 1, claimKey);
  Job job = jobs.empty() ? Job{} : std::move(jobs.front());
  std::move(job).MoveTo(id, phoneNumber, type, data, retryCount, source);
  return !jobs.empty();
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ClaimJobs(int32_t handset, int32_t limit,
                                                           std::string& claimKey) {
  if (!m_recorded) return ClaimUnrecorded(handset);
  // Until a claim has run to its end, its rows may be claimed under its key unseen: a claim
  // whose reply was lost is not repeated (the default rule), and the next call takes it up.
  if (!m_unsettledKey.empty()) {
    std::vector<Job> jobs = ReadClaimed(m_unsettledKey, m_unsettledFrom);
    if (!jobs.empty()) {
      claimKey = m_unsettledKey;
      m_unsettledKey.clear();
      return jobs;
    }
    m_unsettledKey.clear();
  }
  m_unsettledKey = claimKey;
  m_unsettledFrom = 0;
  std::vector<Job> jobs;
  if (SessionDialect() == platform::db::Dialect::PostgreSQL) {
    // First among the kClaimWindow Ids from the oldest pending one; only when that finds none
    // (rows of other handsets, or all held by other claims) among every pending row.
    jobs = ClaimOnPostgreSQL(handset, limit, claimKey, true);
    if (jobs.empty()) jobs = ClaimOnPostgreSQL(handset, limit, claimKey, false);
  } else {
    jobs = ClaimInTransaction(handset, std::max(limit, 1), claimKey);
  }
  m_unsettledKey.clear();
  return jobs;
}

platform::db::Dialect COutgoingQueue::SessionDialect() {
  const platform::db::Dialect dialect = GetDispensor()->GetConnection()->GetDialect();
  if (m_sessionOpening == GetDispensor()->Openings()) return dialect;
  if (dialect == platform::db::Dialect::MySQL) {
    // Read committed: a claim locks only the pending rows it takes, not every row it passes (the
    // rows other workers settle or delete), and no gaps (the applications' inserts); the
    // outcomes read the claim records without locking them either (their row's own lock orders
    // them against a put-back).
    Run("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", {}, kNoRecords);
  } else if (dialect == platform::db::Dialect::PostgreSQL) {
    // No bitmap scans: without statistics a grown table makes them the cheaper guess for the
    // claims' and the deletes' reads of a few rows, and they visit the heap page of every
    // entry of a row deleted since the last vacuum (see kDeleteOlderSentSkippingLocked).
    // (A worker's session keeps its statements prepared, and so plans no sequential scan
    // either: CDBConnectionDispensor::KeepStatementsPrepared.)
    Run("SET enable_bitmapscan = off", {}, kNoRecords);
  }
  m_sessionOpening = GetDispensor()->Openings();  // after the statement: it may have reconnected
  return dialect;
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ClaimOnPostgreSQL(int32_t handset, int32_t limit,
                                                                   const std::string& claimKey,
                                                                   bool windowed) {
  // One statement: the rows and their claim records. The window bounds the rows read by the Id
  // range, whose estimate needs no statistics; its lower end is read from the servers' index of
  // pending rows (SMSOutgoingPending). The pending Status and the internal counts are written
  // into the statement as numbers (see kDeleteOlderSentSkippingLocked).
  // The windowed claim also answers the oldest pending Id it found (the floor of the next ones).
  // Its end is counted wide: the oldest's Id may be within the window of the largest there is.
  const std::string window =
      windowed
          ? " AND Id>=(SELECT Id FROM oldest) AND Id<CAST((SELECT Id FROM oldest) AS BIGINT)+" +
                std::to_string(kClaimWindow)
          : std::string();
  platform::db::Params params;
  const int32_t from = m_pendingFloor.From("");
  if (windowed) params.emplace_back(from);
  params.insert(params.end(), {jsProcessing, handset, 0, claimKey});
  RecordsetPtr rows = Run(
      std::string(windowed ? "WITH oldest AS (SELECT MIN(Id) AS Id FROM SMSOutgoing WHERE "
                             "Status=0 AND Id>=?), "
                           : "WITH ") +
          "claimed AS (UPDATE SMSOutgoing SET Status=? WHERE Id=ANY(ARRAY(SELECT Id FROM "
          "SMSOutgoing WHERE Status=0 AND ( Handset=? OR Handset=? )" +
          window + " ORDER BY Id LIMIT " + std::to_string(std::max(limit, 1)) +
          " FOR UPDATE SKIP LOCKED)) AND Status=0 RETURNING *), recorded AS (INSERT INTO "
          "SMSOutgoingClaims (Id, ClaimedBy) SELECT Id, CAST(? AS varchar(40)) FROM claimed ON "
          "CONFLICT (Id) DO UPDATE SET ClaimedBy=EXCLUDED.ClaimedBy) SELECT *" +
          (windowed ? ", (SELECT Id FROM oldest) AS OldestPending" : "") + " FROM claimed",
      params, kQuery);
  if (windowed && rows && !rows->IsEOF()) {
    m_pendingFloor.Found("", from, GetFieldLong(rows, "OldestPending"));
  }
  return ReadClaimedJobs(rows);
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ClaimUnrecorded(int32_t handset) {
  // The oldest pending row, taken by the update from 0 to 1 that only one worker wins; a row
  // another worker won meanwhile sends this one to the next.
  for (;;) {
    RecordsetPtr found =
        Run("SELECT MIN(Id) AS MinJobId FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR "
            "Handset=? )",
            {jsPending, handset, 0}, kQuery);
    if (IsFieldNull(found, "MinJobId")) return {};
    const int32_t id = GetFieldLong(found, "MinJobId");
    Run("UPDATE SMSOutgoing SET Status=? WHERE Id=? AND Status=?", {jsProcessing, id, jsPending},
        kNoRecords);
    if (m_lastAffected == 1) {
      return ReadClaimedJobs(
          Run("SELECT * FROM SMSOutgoing WHERE Id=? AND Status=?", {id, jsProcessing}, kQuery));
    }
  }
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ClaimInTransaction(int32_t handset, int32_t limit,
                                                                    const std::string& claimKey) {
  const bool mysql = SessionDialect() == platform::db::Dialect::MySQL;
  // One attempt per statement on one connection; a failure closes it, which rolls back what
  // was not committed.
  const auto once = [this](const std::string& sql, const platform::db::Params& params,
                           int32_t options) {
    RecordsetPtr rows;
    ExecuteSQLOnce(rows, sql, params, m_lastAffected, options, -1, RepeatRule{});
    return rows;
  };
  std::vector<Job> jobs;
  try {
    if (mysql) {
      // Under read committed (SessionDialect).
      once("START TRANSACTION", {}, kNoRecords);
    } else {
      once("BEGIN IMMEDIATE", {}, kNoRecords);  // SQLite: the one writer from here on
    }
    // MariaDB: the rows another claim holds are skipped rather than waited for.
    jobs = ReadClaimedJobs(
        once(std::string("SELECT ") + kJobColumns +
                 " FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR Handset=? ) ORDER BY Id "
                 "LIMIT " +
                 std::to_string(limit) + (mysql ? " FOR UPDATE SKIP LOCKED" : ""),
             {jsPending, handset, 0}, kQuery));
    if (jobs.empty()) {
      once("COMMIT", {}, kNoRecords);
      return jobs;
    }
    platform::db::Params params{jsProcessing, jsPending};
    std::vector<int32_t> ids;
    for (const Job& job : jobs) ids.push_back(job.id);
    once("UPDATE SMSOutgoing SET Status=? WHERE Status=? AND Id IN " + IdList(ids, params), params,
         kNoRecords);
    const auto updated = static_cast<size_t>(m_lastAffected);
    std::string values;
    platform::db::Params records;
    for (int32_t id : ids) {
      values += values.empty() ? "(?, ?)" : ", (?, ?)";
      records.emplace_back(id);
      records.emplace_back(claimKey);
    }
    once(mysql ? "INSERT INTO SMSOutgoingClaims (Id, ClaimedBy) VALUES " + values +
                     " ON DUPLICATE KEY UPDATE ClaimedBy=VALUES(ClaimedBy)"
               : "INSERT OR REPLACE INTO SMSOutgoingClaims (Id, ClaimedBy) VALUES " + values,
         records, kNoRecords);
    once("COMMIT", {}, kNoRecords);
    // The locks held, so every row read was claimed; should the transaction not have held (a
    // connection that lost it), the claim is read back by its name.
    if (updated != jobs.size()) jobs = ReadClaimed(claimKey, 0);
    return jobs;
  } catch (...) {
    GetDispensor()->CloseConnection();
    throw;
  }
}

void COutgoingQueue::PutBack(const std::string& claimKey, int32_t firstId) {
  m_pendingFloor.Forget();
  try {
    // One attempt: this runs on failure paths and at the end, where the executer's attempts
    // would hold the worker up, and what is left is taken up by the next claim.
    RecordsetPtr ignored;
    if (!m_recorded) {
      ExecuteSQLOnce(ignored, "UPDATE SMSOutgoing SET Status=? WHERE Status=? AND Id=?",
                     {jsPending, jsProcessing, firstId}, m_lastAffected, kNoRecords, -1,
                     RepeatRule::Repeatable());
      return;
    }
    ExecuteSQLOnce(
        ignored,
        std::string("UPDATE SMSOutgoing SET Status=? WHERE Status=? AND Id>=? AND ") + kUnderClaim,
        {jsPending, jsProcessing, firstId, claimKey}, m_lastAffected, kNoRecords, -1,
        RepeatRule::Repeatable());
    ForgetClaims(claimKey, firstId, std::numeric_limits<int32_t>::max());
  } catch (...) {
    m_unsettledKey = claimKey;
    m_unsettledFrom = firstId;
    throw;
  }
}

void COutgoingQueue::ForgetClaims(const std::string& claimKey, int32_t firstId, int32_t lastId) {
  RecordsetPtr ignored;
  int32_t affected = 0;
  ExecuteSQLOnce(ignored, "DELETE FROM SMSOutgoingClaims WHERE ClaimedBy=? AND Id>=? AND Id<=?",
                 {claimKey, firstId, lastId}, affected, kNoRecords, -1, RepeatRule::Repeatable());
}

void COutgoingQueue::PutBackUnsettled() {
  if (m_unsettledKey.empty()) return;
  const std::string key = std::exchange(m_unsettledKey, std::string());
  PutBack(key, m_unsettledFrom);  // keeps the rows unsettled when it fails
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ReadClaimed(const std::string& claimKey,
                                                             int32_t firstId) {
  return ReadClaimedJobs(Run(std::string("SELECT ") + kJobColumns +
                                 " FROM SMSOutgoing WHERE Status=? AND Id>=? AND " + kUnderClaim +
                                 " ORDER BY Id",
                             {jsProcessing, firstId, claimKey}, kQuery));
}

COutgoingQueue::Settled COutgoingQueue::CheckSettled(int32_t id, const std::string& claimKey,
                                                     EnumJobStatus status) {
  RecordsetPtr rows = Run("SELECT Status FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  if (!rows || rows->IsEOF()) return Settled::kRowGone;
  if (GetFieldLong(rows, "Status") != status) return Settled::kNotOurs;
  if (!m_recorded) return Settled::kWritten;
  // The claim record stays after the outcome, so an outcome whose reply was lost reads back as
  // written.
  rows = Run("SELECT ClaimedBy FROM SMSOutgoingClaims WHERE Id=?", {id}, kQuery);
  return rows && !rows->IsEOF() && GetFieldStringNullSafe(rows, "ClaimedBy") == claimKey
             ? Settled::kWritten
             : Settled::kNotOurs;
}

std::string COutgoingQueue::UpdateUnderClaim(std::initializer_list<const char*> columns) {
  const bool joined = m_recorded && SessionDialect() == platform::db::Dialect::MySQL;
  // MariaDB reads the claim record by a join rather than a subquery run for the row.
  const std::string table = joined ? "SMSOutgoing." : "";
  std::string sql = joined ? "UPDATE SMSOutgoing JOIN SMSOutgoingClaims ON "
                             "SMSOutgoingClaims.Id=SMSOutgoing.Id SET "
                           : "UPDATE SMSOutgoing SET ";
  for (const char* column : columns) {
    sql += (sql.back() == ' ' ? "" : ", ") + table + column + "=?";
  }
  sql += " WHERE " + table + "Id=? AND " + table + "Status=?";
  if (joined) return sql + " AND SMSOutgoingClaims.ClaimedBy=?";
  return m_recorded ? sql + " AND " + kUnderClaim : sql;
}

COutgoingQueue::Settled COutgoingQueue::SettleClaimedJob(int32_t id, const std::string& claimKey,
                                                         EnumJobStatus status, int32_t handset,
                                                         int32_t messageReference) {
  return Settle(id, claimKey, jsProcessing, status, handset, messageReference);
}

COutgoingQueue::Settled COutgoingQueue::SettleReportedJob(int32_t id, const std::string& claimedBy,
                                                          EnumJobStatus status, int32_t handset,
                                                          int32_t messageReference) {
  return Settle(id, claimedBy, jsSentNotConfirmed, status, handset, messageReference);
}

COutgoingQueue::Settled COutgoingQueue::Settle(int32_t id, const std::string& claimKey,
                                               EnumJobStatus from, EnumJobStatus status,
                                               int32_t handset, int32_t messageReference) {
  const std::string settle = UpdateUnderClaim({"Status", "Handset", "MessageRef"});
  platform::db::Params values{status, handset, messageReference, id, from};
  if (m_recorded) values.emplace_back(claimKey);
  if (SessionDialect() == platform::db::Dialect::PostgreSQL && status == jsSent) {
    // One statement: the outcome, and when it was written, the delete of the older sent rows
    // (as DeleteOlderSent). Conditional on the claim, so running it twice changes nothing more.
    platform::db::Params params = values;
    params.insert(params.end(), {id});
    RecordsetPtr rows = Run("WITH settled AS (" + settle + " RETURNING Id)" +
                                OlderSentDeleted(m_recorded) + " SELECT COUNT(*) AS N FROM settled",
                            params, kQuery, -1, RepeatRule::Repeatable());
    if (GetFieldLong(rows, "N") == 1) return Settled::kWritten;
    // Written by a run whose reply was lost: the delete may not have run with it.
    const Settled settled = CheckSettled(id, claimKey, status);
    if (settled == Settled::kWritten) DeleteOlderSent(id);
    return settled;
  }
  // Conditional on the claim: running it twice changes nothing the second time.
  Run(settle, values, kNoRecords, -1, RepeatRule::Repeatable());
  const Settled settled =
      m_lastAffected == 1 ? Settled::kWritten : CheckSettled(id, claimKey, status);
  if (settled == Settled::kWritten && status == jsSent) {
    DeleteOlderSent(id);
  }
  return settled;
}

std::optional<COutgoingQueue::Settled> COutgoingQueue::SettleClaimedJobWithNotification(
    int32_t id, const std::string& claimKey, EnumJobStatus status, int32_t handset,
    int32_t messageReference, CNotificationQueue& notifications,
    const platform::db::Params& notification) {
  if (SessionDialect() != platform::db::Dialect::PostgreSQL) return std::nullopt;
  platform::db::Params params{status, handset, messageReference, id, jsProcessing};
  if (m_recorded) params.emplace_back(claimKey);
  std::string sql = "WITH settled AS (" + UpdateUnderClaim({"Status", "Handset", "MessageRef"}) +
                    " RETURNING Id)";
  if (status == jsSent) {
    // As SettleClaimedJob's.
    sql += OlderSentDeleted(m_recorded);
    params.emplace_back(id);
  }
  sql += ", stored AS (" + CNotificationQueue::InsertForEach("settled") +
         " RETURNING Id) SELECT (SELECT COUNT(*) FROM settled) AS N, (SELECT COUNT(*) FROM "
         "stored) AS Stored";
  bool written = false;
  bool ran = false;  // the statement was sent (the Id's read came first)
  try {
    notifications.InsertInStatement([&](int32_t notificationId) {
      ran = true;
      platform::db::Params all = params;
      all.emplace_back(notificationId);
      all.insert(all.end(), notification.begin(), notification.end());
      RecordsetPtr rows;
      int32_t affected = 0;
      // One attempt: a failure is read back below, or rolled back as a whole.
      ExecuteSQLOnce(rows, sql, all, affected, kQuery, -1, RepeatRule{});
      written = GetFieldLong(rows, "N") == 1;
      return GetFieldLong(rows, "Stored") == 1;
    });
  } catch (const CDatabase_com_error& e) {
    if (!ran || !e.OutcomeUnknown()) return std::nullopt;
    // Only this statement writes the outcome under this claim: written means it committed,
    // the notification with it.
    Settled settled = Settled::kNotOurs;
    try {
      settled = CheckSettled(id, claimKey, status);
    } catch (const CDatabase_com_error& check) {
      throw check.WithOutcomeUnknown(true);
    }
    if (settled == Settled::kWritten) return Settled::kWritten;
    return std::nullopt;
  }
  if (written) return Settled::kWritten;
  // Not under the claim: the row is gone or claimed again, and nothing was stored. (Read back
  // as written, which no other statement does, it is left to the separate statements.)
  const Settled settled = CheckSettled(id, claimKey, status);
  if (settled == Settled::kWritten) return std::nullopt;
  return settled;
}

COutgoingQueue::Settled COutgoingQueue::ReturnClaimedJob(int32_t id, const std::string& claimKey,
                                                         EnumJobStatus status, int32_t retryCount) {
  if (status == jsPending) m_pendingFloor.Forget();
  platform::db::Params params{status, retryCount, id, jsProcessing};
  if (m_recorded) params.emplace_back(claimKey);
  Run(UpdateUnderClaim({"Status", "RetryCount"}), params, kNoRecords, -1, RepeatRule::Repeatable());
  const Settled settled =
      m_lastAffected == 1 ? Settled::kWritten : CheckSettled(id, claimKey, status);
  // A row pending again carries no claim record: one left behind would name its old claim
  // to a server that claims without records.
  if (settled == Settled::kWritten && status == jsPending && m_recorded) {
    try {
      ForgetClaims(claimKey, id, id);
    } catch (...) {
    }
  }
  return settled;
}

void COutgoingQueue::DeleteOlderSent(int32_t id) {
  if (SessionDialect() == platform::db::Dialect::PostgreSQL) {
    // Every worker that sends deletes the same older rows.
    Run(m_recorded ? std::string("WITH older AS (") + kDeleteOlderSentSkippingLocked +
                         " RETURNING Id) " + kForgetClaimsOfOlder
                   : std::string(kDeleteOlderSentSkippingLocked),
        {id}, kNoRecords, -1, RepeatRule::Repeatable());
    return;
  }
  if (SessionDialect() == platform::db::Dialect::MySQL) {
    // A DELETE over a range locks every row it passes (the claims' and the outcomes' rows
    // too) and waits for each: the sent rows are read without locks and deleted by their Ids.
    // In parts of at most kPart rows, so that no statement grows without bound.
    constexpr size_t kPart = 500;
    for (int32_t below = id;;) {
      RecordsetPtr rows =
          Run("SELECT Id FROM SMSOutgoing WHERE Status=? AND Id<? ORDER BY Id "
              "DESC LIMIT " +
                  std::to_string(kPart),
              {jsSent, below}, kQuery);
      std::vector<int32_t> ids;
      for (; rows && !rows->IsEOF(); rows->MoveNext()) ids.push_back(GetFieldLong(rows, "Id"));
      if (ids.empty()) return;
      below = ids.back();
      // With their claim records, in the same statement (see kForgetClaimsOfOlder); by the
      // primary key always, as a join may else be planned as a scan that locks every row.
      platform::db::Params params{jsSent};
      Run((m_recorded ? "DELETE SMSOutgoing, SMSOutgoingClaims FROM SMSOutgoing FORCE INDEX "
                        "(PRIMARY) LEFT JOIN SMSOutgoingClaims ON "
                        "SMSOutgoingClaims.Id=SMSOutgoing.Id WHERE SMSOutgoing.Status=? AND "
                        "SMSOutgoing.Id IN "
                      : "DELETE FROM SMSOutgoing WHERE Status=? AND Id IN ") +
              IdList(ids, params),
          params, kNoRecords, -1, RepeatRule::Repeatable());
      if (ids.size() < kPart) return;
    }
  }
  // SQLite (one writer): their claim records first, so that none outlives its row.
  if (m_recorded) {
    Run("DELETE FROM SMSOutgoingClaims WHERE Id IN (SELECT Id FROM SMSOutgoing WHERE Status=? AND "
        "Id<?)",
        {jsSent, id}, kNoRecords, -1, RepeatRule::Repeatable());
  }
  Run("DELETE FROM SMSOutgoing WHERE Status=? AND Id<?", {jsSent, id}, kNoRecords, -1,
      RepeatRule::Repeatable());
}

bool COutgoingQueue::ReadJob(int32_t id, std::string& phoneNumber, int32_t& type, std::string& data,
                             int32_t& handset, Source& source) {
  RecordsetPtr rows = Run("SELECT * FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  if (!rows || rows->IsEOF()) return false;
  phoneNumber = GetFieldString(rows, "PhoneNumber");
  type = GetFieldLong(rows, "Type");
  data = GetFieldString(rows, "Data");
  handset = GetFieldLongNullSafe(rows, "Handset");
  source = ReadSource(rows);
  return true;
}

void COutgoingQueue::GetJob(int32_t id, std::string& phoneNumber, int32_t& type, std::string& data,
                            int32_t& handset, Source& source) {
  RecordsetPtr rows = Run("SELECT * FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  phoneNumber = GetFieldString(rows, "PhoneNumber");
  type = GetFieldLong(rows, "Type");
  data = GetFieldString(rows, "Data");
  handset = GetFieldLongNullSafe(rows, "Handset");
  source = ReadSource(rows);
}

void COutgoingQueue::SetJobResult(int32_t id, EnumJobStatus status, int32_t handset,
                                  int32_t messageReference) {
  if (status == jsSent && SessionDialect() == platform::db::Dialect::PostgreSQL) {
    // One statement: the outcome and, when it was written, the delete of the older sent rows
    // (as DeleteOlderSent). Setting fixed values, so running it twice changes nothing more.
    RecordsetPtr rows =
        Run(std::string("WITH settled AS (UPDATE SMSOutgoing SET Status=?, Handset=?, MessageRef=? "
                        "WHERE Id=? RETURNING Id)") +
                OlderSentDeleted(m_recorded) + " SELECT COUNT(*) AS N FROM settled",
            {status, handset, messageReference, id, id}, kQuery, -1, RepeatRule::Repeatable());
    if (GetFieldLong(rows, "N") == 1) return;
    // No such row: the statements below fail with the count check after their attempts.
  }
  // Setting fixed values of one row: running it twice equals running it once.
  Run("UPDATE SMSOutgoing SET Status=?, Handset=?, MessageRef=? WHERE Id=?",
      {status, handset, messageReference, id}, kNoRecords, 1, RepeatRule::Repeatable());
  if (status == jsSent) {
    DeleteOlderSent(id);
  }
}

void COutgoingQueue::SetJobStatus(int32_t id, EnumJobStatus status, int32_t retryCount) {
  if (retryCount == -1) {
    Run("UPDATE SMSOutgoing SET Status=? WHERE Id=? AND Status=?", {status, id, jsProcessing},
        kNoRecords);
  } else {
    Run("UPDATE SMSOutgoing SET Status=?, RetryCount=? WHERE Id=? AND Status=?",
        {status, retryCount, id, jsProcessing}, kNoRecords);
  }
}

std::string COutgoingQueue::SentAndWaitingForReport(bool recorded, int32_t handset,
                                                    int32_t messageReference,
                                                    const ReportOwners& owners,
                                                    platform::db::Params& params) {
  params.insert(params.end(), {handset, messageReference});
  if (!recorded) return WaitingForReport(false) + " ORDER BY SMSOutgoing.Id DESC";
  // The claim record's owner name begins with this server's identity, is one of its names under
  // an identity it held before, or carries no identity at all (an earlier version's: no dot in
  // it). No record: no server's. (Claim keys are "<owner>/<handset>/<count>".)
  std::string rule = "ClaimedBy LIKE ?";
  params.emplace_back(owners.identityPrefix + "%");
  for (const std::string& name : owners.ownerNames) {
    rule += " OR ClaimedBy LIKE ?";
    params.emplace_back(name + "/%");
  }
  return WaitingForReport(true) + " AND (" + rule +
         " OR (ClaimedBy<>'' AND ClaimedBy NOT LIKE '%.%')) ORDER BY SMSOutgoing.Id DESC";
}

int32_t COutgoingQueue::FindJobByMessageRef(int32_t handset, int32_t messageReference,
                                            const ReportOwners& owners, Job* job) {
  // The servers' index SMSOutgoingMessageRef finds the waiting rows without reading the others:
  // on PostgreSQL and SQLite the rows with Status 9 by (Handset, MessageRef, Id), so the Status
  // is written as a number (a parameter cannot be proven to meet the index's condition); on
  // MariaDB the rows by (MessageRef, Handset), of which only the few with this reference are
  // read. Each row's claim record is joined by its primary key (on PostgreSQL under the
  // session's settings, which leave no scan of the records to a plan without statistics); the
  // job's values come with it, for the notification.
  SessionDialect();
  platform::db::Params params;
  RecordsetPtr rows = Run(
      SentAndWaitingForReport(m_recorded, handset, messageReference, owners, params) + " LIMIT 1",
      params, kQuery);
  if (!rows || rows->IsEOF()) return -1;
  const int32_t id = GetFieldLong(rows, "Id");
  if (job) {
    const std::string claimedBy = m_recorded ? GetFieldStringNullSafe(rows, "ClaimedBy") : "";
    std::vector<Job> found = ReadClaimedJobs(rows, 1);
    *job = std::move(found.front());
    job->claimedBy = claimedBy;
  }
  return id;
}

std::vector<std::string> COutgoingQueue::ReportSenders(int32_t handset, int32_t messageReference) {
  std::vector<std::string> senders;
  SessionDialect();
  RecordsetPtr rows =
      Run(WaitingForReport(m_recorded) + " ORDER BY SMSOutgoing.Id", {handset, messageReference},
          kQuery);
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    const std::string claimedBy = m_recorded ? GetFieldStringNullSafe(rows, "ClaimedBy") : "";
    senders.push_back("job " + std::to_string(GetFieldLong(rows, "Id")) +
                      (claimedBy.empty() ? std::string(" (no record of its sender)")
                                         : " (" + claimedBy.substr(0, claimedBy.find('/')) + ")"));
  }
  return senders;
}

bool COutgoingQueue::SettleReport(int32_t handset, int32_t messageReference, EnumJobStatus status,
                                  const ReportOwners& owners, CNotificationQueue& notifications,
                                  const ReportNotification& notification, int32_t& id,
                                  bool& stored) {
  if (SessionDialect() != platform::db::Dialect::PostgreSQL) return false;
  // The look-up as FindJobByMessageRef's.
  platform::db::Params params;
  std::string sql = "WITH found AS (" +
                    SentAndWaitingForReport(m_recorded, handset, messageReference, owners, params);
  // The row by its primary key: the waiting Status as a parameter, which no index's condition
  // can be proven to meet (a literal 9 leads the planner to the index of waiting rows, which it
  // then reads whole for the Id, with the entries of every row that waited since the last vacuum).
  // Under the claim the look-up found, as every statement that settles a job names its claim:
  // its record is read locked, so that a claim written meanwhile by another session is waited
  // for and read as it is then. (A condition on the record in the UPDATE read it as the
  // statement began, and settled a row claimed again in between.)
  sql += std::string(" LIMIT 1), ") +
         (m_recorded ? "claim AS (SELECT Id FROM SMSOutgoingClaims WHERE Id=(SELECT Id FROM "
                       "found) AND ClaimedBy=(SELECT ClaimedBy FROM found) FOR UPDATE), "
                     : "") +
         "settled AS (UPDATE SMSOutgoing SET Status=?, Handset=?, MessageRef=? WHERE Id=(SELECT "
         "Id FROM " +
         (m_recorded ? "claim" : "found") + ") AND Status=? RETURNING Id)";
  params.insert(params.end(), {status, handset, messageReference, jsSentNotConfirmed});
  if (status == jsSent) {
    sql += OlderSentDeleted(m_recorded, "(SELECT Id FROM settled)");
  }
  sql += ", stored AS (" +
         CNotificationQueue::InsertAboutJobs(
             "found", "EXISTS (SELECT 1 FROM settled) AND (CAST(? AS INTEGER)=1 OR SourceType=2)") +
         " RETURNING Id) SELECT (SELECT Id FROM settled) AS Settled, (SELECT COUNT(*) FROM "
         "stored) AS Stored";
  static_assert(stEmailGateway == 2);
  id = -1;
  stored = false;
  notifications.InsertInStatement([&](int32_t notificationId) {
    platform::db::Params all = params;
    all.insert(all.end(),
               {notificationId, notification.type, handset, notification.errorCode,
                SQLTextValue(notification.timeStamp), status, notification.wanted ? 1 : 0});
    RecordsetPtr rows;
    int32_t affected = 0;
    // Running it again after a lost reply would find the job no longer waiting: one attempt,
    // and the caller's separate statements decide.
    ExecuteSQLOnce(rows, sql, all, affected, kQuery, -1, RepeatRule::Repeatable());
    id = IsFieldNull(rows, "Settled") ? -1 : GetFieldLong(rows, "Settled");
    stored = GetFieldLong(rows, "Stored") == 1;
    return stored;
  });
  return true;
}

int32_t COutgoingQueue::GetPendingCount() {
  RecordsetPtr rows =
      Run("SELECT COUNT(*) AS QueueSize FROM SMSOutgoing WHERE Status = ?", {jsPending}, kQuery);
  return GetFieldLong(rows, "QueueSize");
}

void COutgoingQueue::Purge() {
  Run("DELETE FROM SMSOutgoing WHERE Status<>?", {jsProcessing}, kQuery);
}

int32_t COutgoingQueue::AddJob(const std::string& phoneNumber, int32_t type,
                               const std::string& data, int32_t handset) {
  return InsertWithNewId({"Type", "PhoneNumber", "Data", "Handset", "Status"},
                         {type, SQLTextValue(phoneNumber), SQLTextValue(data), handset,
                          static_cast<int32_t>(jsPending)});
}

bool COutgoingQueue::GetJobStatus(int32_t id, EnumJobStatus& status) {
  RecordsetPtr rows = Run("SELECT Status FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  if (!rows || rows->IsEOF()) return false;
  status = static_cast<EnumJobStatus>(GetFieldLong(rows, "Status"));
  return true;
}

