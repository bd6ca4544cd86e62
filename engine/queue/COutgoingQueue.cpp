#include "engine/queue/COutgoingQueue.h"

#include "foundation/db/DBFields.h"
#include "foundation/db/SQLDialect.h"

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

}  // namespace

COutgoingQueue::COutgoingQueue(CDBConnectionDispensor* dispensor)
    : CJobQueue(dispensor, "SMSOutgoing") {}

COutgoingQueue::~COutgoingQueue() = default;

bool COutgoingQueue::GetNextJob(int32_t& id, std::string& phoneNumber, int32_t& type,
                                std::string& data, int32_t& retryCount, int32_t handset,
                                Source& source) {
  const std::string now = SQLEpochSeconds(GetDispensor()->GetConnection()->GetDialect());
  for (;;) {
    RecordsetPtr rows = Run(
        "SELECT MIN(Id) AS MinJobId FROM SMSOutgoing WHERE Status=? AND ( Handset=? OR Handset=? )",
        {jsPending, handset, 0}, kQuery);
    if (IsFieldNull(rows, "MinJobId")) {
      ClearJob(id, phoneNumber, type, data, retryCount, source);
      return false;
    }
    id = GetFieldLong(rows, "MinJobId");
    // Not repeated after a lost reply (the default rule): a repeat would change no row and
    // leave the claim unseen; such a row is found later as stranded.
    Run("UPDATE SMSOutgoing SET Status=?, ClaimedAt=" + now + " WHERE Id=? AND Status=?",
        {jsProcessing, id, jsPending}, kNoRecords);
    if (m_lastAffected != 1) continue;  // another worker claimed it first
    try {
      rows = Run("SELECT * FROM SMSOutgoing WHERE Id=?", {id}, kQuery);
      phoneNumber = GetFieldString(rows, "PhoneNumber");
      type = GetFieldLong(rows, "Type");
      data = GetFieldString(rows, "Data");
      source = ReadSource(rows);
      retryCount = GetFieldLongNullSafe(rows, "RetryCount");
      return true;
    } catch (...) {
      SetJobStatus(id, jsPending, -1);
      throw;
    }
  }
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
  return InsertWithNewId("Type, PhoneNumber, Data, Handset, Status",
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

std::vector<int32_t> COutgoingQueue::ReleaseStrandedJobs(int32_t seconds) {
  const std::string now = SQLEpochSeconds(GetDispensor()->GetConnection()->GetDialect());
  Run("UPDATE SMSOutgoing SET ClaimedAt=" + now + " WHERE Status=? AND ClaimedAt IS NULL",
      {jsProcessing}, kNoRecords, -1, RepeatRule::Repeatable());
  // Whole seconds on both sides: "older than" by one more second means at least `seconds` passed.
  RecordsetPtr rows = Run("SELECT Id FROM SMSOutgoing WHERE Status=? AND ClaimedAt<" + now + "-?",
                          {jsProcessing, seconds}, kQuery);
  std::vector<int32_t> candidates;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) candidates.push_back(GetFieldLong(rows, "Id"));
  std::vector<int32_t> released;
  for (int32_t id : candidates) {
    // Conditional on the claim still being the old one: a row settled or claimed again in
    // between is left alone.
    Run("UPDATE SMSOutgoing SET Status=?, RetryCount=COALESCE(RetryCount,0)+1, ClaimedAt=NULL"
        " WHERE Id=? AND Status=? AND ClaimedAt<" + now + "-?",
        {jsPending, id, jsProcessing, seconds}, kNoRecords);
    if (m_lastAffected == 1) released.push_back(id);
  }
  return released;
}
