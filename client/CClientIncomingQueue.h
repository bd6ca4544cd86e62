#pragma once
// The client library's side of SMSIncoming: the oldest received message is read, handed to the
// caller's `take` (which builds what the application gets), and only then deleted. The message
// is this caller's when its DELETE removed exactly one row: of two readers that selected the
// same row, only one gets it. The DELETE removes that row and no other, a row stored meanwhile
// under its Id neither (TakenRow.h). A `take` that throws leaves the row in the table.
// The oldest is looked for from the oldest that the last take found (engine/queue/OldestFloor.h).
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "client/ClientQueues.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/OldestFloor.h"

class CClientIncomingQueue : public CIncomingQueue {
 public:
  using Row = ClientIncomingRow;
  using Take = std::function<void(const Row&)>;

  using CIncomingQueue::CIncomingQueue;

  // The oldest row, of `handset` only when it is not 0. False (and take not called, or its
  // result not the caller's) when there is none or another reader deleted it first.
  bool GetNextMessage(int32_t handset, const Take& take);

 private:
  OldestFloor m_floor;
};
