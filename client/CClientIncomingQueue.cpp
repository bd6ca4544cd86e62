#include "client/CClientIncomingQueue.h"

#include "client/TakenRow.h"
#include "foundation/db/DBFields.h"

bool CClientIncomingQueue::GetNextMessage(int32_t handset, const Take& take) {
  const std::string sql =
      std::string("SELECT * From SMSIncoming WHERE Id=(SELECT MIN(Id) FROM SMSIncoming WHERE ") +
      (handset != 0 ? "Handset=? AND " : "") + "Id>=?)";
  const std::string floorCondition = std::to_string(handset);
  int32_t from = 0;
  RecordsetPtr rows = m_floor.Read(floorCondition, from, [&](int32_t lowest) {
    return Run(sql,
               handset != 0 ? platform::db::Params{handset, lowest} : platform::db::Params{lowest},
               kQuery);
  });
  if (!rows || rows->IsEOF()) return false;
  Row row;
  row.phoneNumber = GetFieldStringNullSafe(rows, "PhoneNumber");
  row.type = GetFieldLongNullSafe(rows, "Type");
  row.data = GetFieldStringNullSafe(rows, "Data");
  row.handset = GetFieldLongNullSafe(rows, "Handset");
  row.id = GetFieldLongNullSafe(rows, "Id");
  row.timeStamp = GetFieldStringNullSafe(rows, "TmStamp");
  row.destType = GetFieldLongNullSafe(rows, "DestType");
  row.destId = GetFieldStringNullSafe(rows, "DestId");
  row.destName = GetFieldStringNullSafe(rows, "DestName");
  rows.reset();
  m_floor.Found(floorCondition, from, row.id);
  take(row);
  platform::db::Params values;
  const std::string sameRow = SameRowAsRead(row.id,
                                            {{"PhoneNumber", row.phoneNumber},
                                             {"Type", row.type},
                                             {"Data", row.data},
                                             {"Handset", row.handset},
                                             {"TmStamp", row.timeStamp},
                                             {"DestType", row.destType},
                                             {"DestId", row.destId},
                                             {"DestName", row.destName}},
                                            values);
  Run("DELETE FROM SMSIncoming" + sameRow, values, kNoRecords);
  return m_lastAffected == 1;
}
