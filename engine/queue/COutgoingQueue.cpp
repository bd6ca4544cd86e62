#include "engine/queue/COutgoingQueue.h"

#include "foundation/db/DBFields.h"

namespace {

void ClearJob(int32_t& id, std::string& phoneNumber, int32_t& type, std::string& data,
              int32_t& retryCount, COutgoingQueue::Source& source) {
  id = -1;
  phoneNumber.clear();
  data.clear();
  type = 0;
  retryCount = 0;
  source = {};
}

COutgoingQueue::Source ReadSource(const RecordsetPtr& rows) {
  return {GetFieldLongNullSafe(rows, "SourceType"), GetFieldStringNullSafe(rows, "SourceId"),
          GetFieldStringNullSafe(rows, "SourceName")};
}

// The fields of a claimed row that its worker sends from.
void ReadClaimedJob(const RecordsetPtr& rows, int32_t& id, std::string& phoneNumber,
                    int32_t& type, std::string& data, int32_t& retryCount,
                    COutgoingQueue::Source& source) {
  id = GetFieldLong(rows, "Id");
  phoneNumber = GetFieldString(rows, "PhoneNumber");
  type = GetFieldLong(rows, "Type");
  data = GetFieldString(rows, "Data");
  source = ReadSource(rows);
  retryCount = GetFieldLongNullSafe(rows, "RetryCount");
}

}  // namespace

COutgoingQueue::COutgoingQueue(CDBConnectionDispensor* dispensor)
    : CJobQueue(dispensor, "SMSOutgoing") {}

COutgoingQueue::~COutgoingQueue() = default;

bool COutgoingQueue::GetNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                std::string& data, int32_t& retryCount, int32_t handset,
                                Source& source, std::string& claimKey) {
  const platform::db::Dialect dialect = GetDispensor()->GetConnection()->GetDialect();
  // Until a claim has run to its end, its row may be claimed under its key unseen: a claim
  // whose reply was lost is not repeated (the default rule), and the next call takes it up.
  if (!m_unsettledKey.empty()) {
    if (ReadClaimed(m_unsettledKey, id, phoneNumber, type, data, retryCount, source)) {
      claimKey = m_unsettledKey;
      m_unsettledKey.clear();
      return true;
    }
    m_unsettledKey.clear();
  }
  m_unsettledKey = claimKey;
  bool claimed = false;
  switch (dialect) {
    case platform::db::Dialect::PostgreSQL: {
      RecordsetPtr rows = Run(
          "UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id=(SELECT Id FROM SMSOutgoing "
          "WHERE Status=? AND ( Handset=? OR Handset=? ) ORDER BY Id LIMIT 1 FOR UPDATE SKIP "
          "LOCKED) AND Status=? RETURNING *",
          {jsProcessing, claimKey, jsPending, handset, 0, jsPending}, kQuery);
      if (rows && !rows->IsEOF()) {
        ReadClaimedJob(rows, id, phoneNumber, type, data, retryCount, source);
        m_unsettledKey.clear();
        return true;
      }
      break;
    }
    case platform::db::Dialect::MySQL:
      Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Status=? AND ( Handset=? OR "
          "Handset=? ) ORDER BY Id LIMIT 1",
          {jsProcessing, claimKey, jsPending, handset, 0}, kNoRecords);
      claimed = m_lastAffected == 1;
      break;
    case platform::db::Dialect::SQLite:
      Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id=(SELECT MIN(Id) FROM "
          "SMSOutgoing WHERE Status=? AND ( Handset=? OR Handset=? )) AND Status=?",
          {jsProcessing, claimKey, jsPending, handset, 0, jsPending}, kNoRecords);
      claimed = m_lastAffected == 1;
      break;
    case platform::db::Dialect::Unknown:
      for (;;) {
        RecordsetPtr rows = Run(
            "SELECT MIN(Id) AS MinJobId FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR "
            "Handset=? )",
            {jsPending, handset, 0}, kQuery);
        if (IsFieldNull(rows, "MinJobId")) break;
        Run("UPDATE SMSOutgoing SET Status=?, ClaimedBy=? WHERE Id=? AND Status=?",
            {jsProcessing, claimKey, GetFieldLong(rows, "MinJobId"), jsPending}, kNoRecords);
        if (m_lastAffected == 1) {
          claimed = true;
          break;
        }
      }
      break;
  }
  if (claimed && ReadClaimed(claimKey, id, phoneNumber, type, data, retryCount, source)) {
    m_unsettledKey.clear();
    return true;
  }
  m_unsettledKey.clear();
  ClearJob(id, phoneNumber, type, data, retryCount, source);
  return false;
}

bool COutgoingQueue::ReadClaimed(const std::string& claimKey, int32_t& id,
                                 std::string& phoneNumber, int32_t& type, std::string& data,
                                 int32_t& retryCount, Source& source) {
  RecordsetPtr rows = Run("SELECT * FROM SMSOutgoing WHERE Status=? AND ClaimedBy=? ORDER BY Id",
                          {jsProcessing, claimKey}, kQuery);
  if (!rows || rows->IsEOF()) return false;
  ReadClaimedJob(rows, id, phoneNumber, type, data, retryCount, source);
  return true;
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
  // Conditional on the claim: running it twice changes nothing the second time.
  Run("UPDATE SMSOutgoing SET Status=?, Handset=?, MessageRef=? WHERE Id=? AND Status=? AND "
      "ClaimedBy=?",
      {status, handset, messageReference, id, jsProcessing, claimKey}, kNoRecords, -1,
      RepeatRule::Repeatable());
  const Settled settled = m_lastAffected == 1 ? Settled::kWritten : CheckSettled(id, claimKey, status);
  if (settled == Settled::kWritten && status == jsSent) {
    Run("DELETE FROM SMSOutgoing WHERE Status=? AND Id<?", {jsSent, id}, kNoRecords, -1,
        RepeatRule::Repeatable());
  }
  return settled;
}

COutgoingQueue::Settled COutgoingQueue::ReturnClaimedJob(int32_t id, const std::string& claimKey,
                                                         EnumJobStatus status,
                                                         int32_t retryCount) {
  Run("UPDATE SMSOutgoing SET Status=?, RetryCount=? WHERE Id=? AND Status=? AND ClaimedBy=?",
      {status, retryCount, id, jsProcessing, claimKey}, kNoRecords, -1, RepeatRule::Repeatable());
  return m_lastAffected == 1 ? Settled::kWritten : CheckSettled(id, claimKey, status);
}

bool COutgoingQueue::ReadJob(int32_t id, std::string& phoneNumber, int32_t& type,
                             std::string& data, int32_t& handset, Source& source) {
  RecordsetPtr rows = Run("SELECT * FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
  if (!rows || rows->IsEOF()) return false;
  phoneNumber = GetFieldString(rows, "PhoneNumber");
  type = GetFieldLong(rows, "Type");
  data = GetFieldString(rows, "Data");
  handset = GetFieldLongNullSafe(rows, "Handset");
  source = ReadSource(rows);
  return true;
}

void COutgoingQueue::GetJob(int32_t id, std::string& phoneNumber, int32_t& type,
                            std::string& data, int32_t& handset, Source& source) {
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
    Run("DELETE FROM SMSOutgoing WHERE Status=? AND Id<?", {jsSent, id}, kNoRecords, -1,
        RepeatRule::Repeatable());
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

int32_t COutgoingQueue::GetMaxId() {
  return GetNextId() - 1;
}
