/*
 * Reads one SMSNotifications row of a given source type by way of m_taker. A local Row carries the
 * data between the two callbacks: the first fills it from the recordset, the second gives it to
 * the caller's take.
 */
#include "client/CClientNotificationQueue.h"

#include "foundation/db/DBFields.h"

bool CClientNotificationQueue::GetNextNotification(int32_t handset, int32_t sourceType,
                                                   const Take& take) {
  Row row;
  // Parameters are positional, so handset comes before sourceType as in the filter. Handset 3 with
  // source type 2 gives {3, 2} and the text "3/2"; handset 0 gives {2} and "0/2". The slash keeps
  // pairs apart: without it, 1 with 12 and 11 with 2 would both read "112".
  return m_taker.Take(
      *this, handset != 0 ? "Handset=? AND SourceType=?" : "SourceType=?",
      handset != 0 ? platform::db::Params{handset, sourceType} : platform::db::Params{sourceType},
      std::to_string(handset) + '/' + std::to_string(sourceType),
      [&](const RecordsetPtr& rows) {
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
        // Id travels apart from the named values. Together they cover the columns the constructor
        // lists for m_taker, so a new column has to be added in both places and in the reads
        // above.
        return TakenRow{row.id,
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
                         {"SourceName", row.sourceName}}};
      },
      [&] { take(row); });
}
