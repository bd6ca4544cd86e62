#include "engine/queue/COutgoingQueue.h"

#include <algorithm>
#include <utility>

#include "foundation/db/DBFields.h"

namespace {

COutgoingQueue::Source ReadSource(const RecordsetPtr& rows) {
  return {GetFieldLongNullSafe(rows, "SourceType"), GetFieldStringNullSafe(rows, "SourceId"),
          GetFieldStringNullSafe(rows, "SourceName")};
}

// The claimed rows from the current one on, oldest first.
std::vector<COutgoingQueue::Job> ReadClaimedJobs(const RecordsetPtr& rows) {
  std::vector<COutgoingQueue::Job> jobs;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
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
constexpr const char* kDeleteOlderSentSkippingLocked =
    "DELETE FROM SMSOutgoing WHERE Id=ANY(ARRAY(SELECT Id FROM SMSOutgoing WHERE Status=? AND "
    "Id<? FOR UPDATE SKIP LOCKED)) AND Status=?";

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
  const platform::db::Dialect dialect = GetDispensor()->GetConnection()->GetDialect();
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
  // An internal count, written into the statement as a number.
  const std::string rows = std::to_string(std::max(limit, 1));
  bool claimed = false;
  std::vector<Job> jobs;
  switch (dialect) {
    case platform::db::Dialect::PostgreSQL:
      jobs = ReadClaimedJobs(
          Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id=ANY(ARRAY(SELECT Id FROM "
              "SMSOutgoing WHERE Status=? AND ( Handset=? OR Handset=? ) ORDER BY Id LIMIT " +
                  rows + " FOR UPDATE SKIP LOCKED)) AND Status=? RETURNING *",
              {jsProcessing, claimKey, jsPending, handset, 0, jsPending}, kQuery));
      m_unsettledKey.clear();
      return jobs;
    case platform::db::Dialect::MySQL:
      jobs = ClaimInTransaction(handset, std::max(limit, 1), claimKey);
      m_unsettledKey.clear();
      return jobs;
    case platform::db::Dialect::SQLite:
      Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id IN (SELECT Id FROM SMSOutgoing "
          "WHERE Status=? AND ( Handset=? OR Handset=? ) ORDER BY Id LIMIT " +
              rows + ") AND Status=?",
          {jsProcessing, claimKey, jsPending, handset, 0, jsPending}, kNoRecords);
      claimed = m_lastAffected > 0;
      break;
    case platform::db::Dialect::Unknown:
      for (;;) {
        RecordsetPtr found =
            Run("SELECT MIN(Id) AS MinJobId FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR "
                "Handset=? )",
                {jsPending, handset, 0}, kQuery);
        if (IsFieldNull(found, "MinJobId")) break;
        Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id=? AND Status=?",
            {jsProcessing, claimKey, GetFieldLong(found, "MinJobId"), jsPending}, kNoRecords);
        if (m_lastAffected == 1) {
          claimed = true;
          break;
        }
      }
      break;
  }
  if (claimed) jobs = ReadClaimed(claimKey, 0);
  m_unsettledKey.clear();
  return jobs;
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ClaimInTransaction(int32_t handset, int32_t limit,
                                                                    const std::string& claimKey) {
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
    // Read committed: the claim locks only the pending rows it takes, not every row it passes
    // (the rows other workers settle or delete), and no gaps (the applications' inserts).
    once("SET TRANSACTION ISOLATION LEVEL READ COMMITTED", {}, kNoRecords);
    once("START TRANSACTION", {}, kNoRecords);
    // The rows another claim holds are skipped rather than waited for.
    jobs = ReadClaimedJobs(
        once("SELECT * FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR Handset=? ) ORDER BY Id "
             "LIMIT " +
                 std::to_string(limit) + " FOR UPDATE SKIP LOCKED",
             {jsPending, handset, 0}, kQuery));
    if (jobs.empty()) {
      once("COMMIT", {}, kNoRecords);
      return jobs;
    }
    platform::db::Params params{jsProcessing, claimKey, jsPending};
    std::vector<int32_t> ids;
    for (const Job& job : jobs) ids.push_back(job.id);
    once("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Status=? AND Id IN " +
             IdList(ids, params),
         params, kNoRecords);
    const auto updated = static_cast<size_t>(m_lastAffected);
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
  try {
    // One attempt: this runs on failure paths and at the end, where the executer's attempts
    // would hold the worker up, and what is left is taken up by the next claim.
    RecordsetPtr ignored;
    ExecuteSQLOnce(ignored,
                   "UPDATE SMSOutgoing SET Status=?, ClaimedBy=NULL WHERE Status=? AND "
                   "ClaimedBy=? AND Id>=?",
                   {jsPending, jsProcessing, claimKey, firstId}, m_lastAffected, kNoRecords, -1,
                   RepeatRule::Repeatable());
  } catch (...) {
    m_unsettledKey = claimKey;
    m_unsettledFrom = firstId;
    throw;
  }
}

void COutgoingQueue::PutBackUnsettled() {
  if (m_unsettledKey.empty()) return;
  const std::string key = std::exchange(m_unsettledKey, std::string());
  PutBack(key, m_unsettledFrom);  // keeps the rows unsettled when it fails
}

std::vector<COutgoingQueue::Job> COutgoingQueue::ReadClaimed(const std::string& claimKey,
                                                             int32_t firstId) {
  return ReadClaimedJobs(
      Run("SELECT * FROM SMSOutgoing WHERE Status=? AND ClaimedBy=? AND Id>=? ORDER BY Id",
          {jsProcessing, claimKey, firstId}, kQuery));
}

COutgoingQueue::Settled COutgoingQueue::CheckSettled(int32_t id, const std::string& claimKey,
                                                     EnumJobStatus status) {
  RecordsetPtr rows = Run("SELECT Status, ClaimedBy FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  if (!rows || rows->IsEOF()) return Settled::kRowGone;
  // The claim stays on the row after its outcome, so an outcome whose reply was lost reads back
  // as written.
  if (GetFieldLong(rows, "Status") == status &&
      GetFieldStringNullSafe(rows, "ClaimedBy") == claimKey) {
    return Settled::kWritten;
  }
  return Settled::kNotOurs;
}

COutgoingQueue::Settled COutgoingQueue::SettleClaimedJob(int32_t id, const std::string& claimKey,
                                                         EnumJobStatus status, int32_t handset,
                                                         int32_t messageReference) {
  const std::string settle =
      "UPDATE SMSOutgoing SET Status=?, Handset=?, MessageRef=? WHERE Id=? AND Status=? AND "
      "ClaimedBy=?";
  const platform::db::Params values{status, handset, messageReference, id, jsProcessing, claimKey};
  if (status == jsSent &&
      GetDispensor()->GetConnection()->GetDialect() == platform::db::Dialect::PostgreSQL) {
    // One statement: the outcome, and when it was written, the delete of the older sent rows
    // (as DeleteOlderSent). Conditional on the claim, so running it twice changes nothing more.
    platform::db::Params params = values;
    params.insert(params.end(), {jsSent, id, jsSent});
    RecordsetPtr rows =
        Run("WITH settled AS (" + settle + " RETURNING Id), older AS (" +
                kDeleteOlderSentSkippingLocked +
                " AND EXISTS (SELECT 1 FROM settled) RETURNING Id) SELECT COUNT(*) AS N FROM "
                "settled",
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

COutgoingQueue::Settled COutgoingQueue::ReturnClaimedJob(int32_t id, const std::string& claimKey,
                                                         EnumJobStatus status, int32_t retryCount) {
  Run("UPDATE SMSOutgoing SET Status=?, RetryCount=? WHERE Id=? AND Status=? AND ClaimedBy=?",
      {status, retryCount, id, jsProcessing, claimKey}, kNoRecords, -1, RepeatRule::Repeatable());
  return m_lastAffected == 1 ? Settled::kWritten : CheckSettled(id, claimKey, status);
}

void COutgoingQueue::DeleteOlderSent(int32_t id) {
  if (GetDispensor()->GetConnection()->GetDialect() == platform::db::Dialect::PostgreSQL) {
    // Every worker that sends deletes the same older rows.
    Run(kDeleteOlderSentSkippingLocked, {jsSent, id, jsSent}, kNoRecords, -1,
        RepeatRule::Repeatable());
    return;
  }
  if (GetDispensor()->GetConnection()->GetDialect() == platform::db::Dialect::MySQL) {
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
      platform::db::Params params{jsSent};
      Run("DELETE FROM SMSOutgoing WHERE Status=? AND Id IN " + IdList(ids, params), params,
          kNoRecords, -1, RepeatRule::Repeatable());
      if (ids.size() < kPart) return;
    }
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

int32_t COutgoingQueue::FindJobByMessageRef(int32_t handset, int32_t messageReference) {
  RecordsetPtr rows = Run(
      "SELECT MAX(Id) AS MaxJobId FROM SMSOutgoing WHERE Status=? AND Handset=? AND MessageRef=?",
      {jsSentNotConfirmed, handset, messageReference}, kQuery);
  return IsFieldNull(rows, "MaxJobId") ? -1 : GetFieldLong(rows, "MaxJobId");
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

int32_t COutgoingQueue::GetMaxId() { return GetNextId() - 1; }
