#include "client/CClientNotificationQueue.h"

#include "client/TakenRow.h"
#include "foundation/db/DBFields.h"

bool CClientNotificationQueue::GetNextNotification(int32_t handset, int32_t sourceType,
                                                   const Take& take) {
  const std::string condition =
      std::string(" WHERE ") + (handset != 0 ? "Handset=? AND " : "") + "SourceType=?";
  const std::string floorCondition = std::to_string(handset) + '/' + std::to_string(sourceType);
  int32_t from = 0;
  RecordsetPtr rows = m_floor.Read(floorCondition, from, [&](int32_t lowest) {
    platform::db::Params params =
        handset != 0 ? platform::db::Params{handset, sourceType} : platform::db::Params{sourceType};
    params.emplace_back(lowest);
    return Run(
        "SELECT * From SMSNotifications WHERE Id=(SELECT MIN(Id) FROM "
        "SMSNotifications" +
            condition + " AND Id>=?)",
        params, kQuery);
  });
  if (!rows || rows->IsEOF()) return false;
  Row row;
  row.id = GetFieldLongNullSafe(rows, "Id");
  row.originalId = GetFieldLongNullSafe(rows, "OriginalId");
  row.type = GetFieldLongNullSafe(rows, "Type");
  row.messageType = GetFieldLongNullSafe(rows, "MsgType");
  row.phoneNumber = GetFieldStringNullSafe(rows, "PhoneNumber");
  row.data = GetFieldStringNullSafe(rows, "Data");
  row.handset = GetFieldLongNullSafe(rows, "Handset");
  row.errorCode = GetFieldLongNullSafe(rows, "ErrorCode");
  row.timeStamp = GetFieldStringNullSafe(rows, "TmStamp");
  row.jobStatus = GetFieldLongNullSafe(rows, "JobStatus");
  row.sourceType = GetFieldLongNullSafe(rows, "SourceType");
  row.sourceId = GetFieldStringNullSafe(rows, "SourceId");
  row.sourceName = GetFieldStringNullSafe(rows, "SourceName");
  rows.reset();
  m_floor.Found(floorCondition, from, row.id);
  take(row);
  platform::db::Params values;
  const std::string sameRow = SameRowAsRead(row.id,
                                            {{"OriginalId", row.originalId},
                                             {"Type", row.type},
                                             {"MsgType", row.messageType},
                                             {"PhoneNumber", row.phoneNumber},
                                             {"Data", row.data},
                                             {"Handset", row.handset},
                                             {"ErrorCode", row.errorCode},
                                             {"TmStamp", row.timeStamp},
                                             {"JobStatus", row.jobStatus},
                                             {"SourceType", row.sourceType},
                                             {"SourceId", row.sourceId},
                                             {"SourceName", row.sourceName}},
                                            values);
  Run("DELETE FROM SMSNotifications" + sameRow, values, kNoRecords);
  return m_lastAffected == 1;
}
