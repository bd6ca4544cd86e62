#pragma once
// The client library's side of SMSNotifications: the oldest notification of the caller's source
// type (and handset, when not 0), owned by this caller before it is handed to `take`, and
// deleted as `take` returns. Of several readers, each notification goes to one (TakenRow.h says
// how, per database, and the one case in which one is handed out twice). A `take` that throws
// leaves the row.
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "client/ClientQueues.h"
#include "client/TakenRow.h"
#include "engine/queue/CNotificationQueue.h"

class CClientNotificationQueue : public CNotificationQueue {
 public:
  using Row = ClientNotificationRow;
  using Take = std::function<void(const Row&)>;

  explicit CClientNotificationQueue(CDBConnectionDispensor* dispensor)
      : CNotificationQueue(dispensor),
        m_taker("SMSNotifications",
                {"Id", "OriginalId", "Type", "MsgType", "PhoneNumber", "Data", "Handset",
                 "ErrorCode", "TmStamp", "JobStatus", "SourceType", "SourceId", "SourceName"}) {}

  ~CClientNotificationQueue() override { m_taker.LetGo(*this); }
  CClientNotificationQueue(const CClientNotificationQueue&) = delete;
  CClientNotificationQueue& operator=(const CClientNotificationQueue&) = delete;

  // False (and take not called) when no notification is waiting that another reader does not
  // hold.
  bool GetNextNotification(int32_t handset, int32_t sourceType, const Take& take);

 private:
  RowTaker m_taker;
};
