#pragma once
// The client library's side of SMSNotifications: the oldest notification of the caller's source
// type (and handset, when not 0) is read, handed to `take`, and only then deleted; it is this
// caller's when the DELETE removed exactly one row. The DELETE removes that row and no other, a
// row stored meanwhile under its Id neither (TakenRow.h). A `take` that throws leaves the row.
// The oldest is looked for from the oldest that the last take found (engine/queue/OldestFloor.h).
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "client/ClientQueues.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/OldestFloor.h"

class CClientNotificationQueue : public CNotificationQueue {
 public:
  using Row = ClientNotificationRow;
  using Take = std::function<void(const Row&)>;

  using CNotificationQueue::CNotificationQueue;

  bool GetNextNotification(int32_t handset, int32_t sourceType, const Take& take);

 private:
  OldestFloor m_floor;
};
