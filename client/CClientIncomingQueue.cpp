/*
 * Reads one SMSIncoming row by way of m_taker, which gets a filter and two callbacks. The first
 * callback copies the recordset into a local Row, and the second passes that Row to the caller's
 * take.
 */
#include "client/CClientIncomingQueue.h"

#include "foundation/db/DBFields.h"

bool CClientIncomingQueue::GetNextMessage(int32_t handset, const Take& take) {
  Row row;
  // Filter and parameters switch on the same test, because each placeholder needs its value:
  // handset 7 gives "Handset=?", {7} and the text "7", while 0 gives no filter, no parameters and
  // "0".
  return m_taker.Take(
      *this, handset != 0 ? "Handset=?" : "",
      handset != 0 ? platform::db::Params{handset} : platform::db::Params{},
      std::to_string(handset),
      [&](const RecordsetPtr& rows) {
        row.phoneNumber = GetFieldStringNullSafe(rows, "PhoneNumber");
        row.type = GetFieldLongNullSafe(rows, "Type");
        row.data = GetFieldStringNullSafe(rows, "Data");
        row.handset = GetFieldLongNullSafe(rows, "Handset");
        row.id = GetFieldLongNullSafe(rows, "Id");
        row.timeStamp = GetFieldStringNullSafe(rows, "TmStamp");
        row.destType = GetFieldLongNullSafe(rows, "DestType");
        row.destId = GetFieldStringNullSafe(rows, "DestId");
        row.destName = GetFieldStringNullSafe(rows, "DestName");
        return TakenRow{row.id,
                        {{"PhoneNumber", row.phoneNumber},
                         {"Type", row.type},
                         {"Data", row.data},
                         {"Handset", row.handset},
                         {"TmStamp", row.timeStamp},
                         {"DestType", row.destType},
                         {"DestId", row.destId},
                         {"DestName", row.destName}}};
      },
      [&] { take(row); });
}
