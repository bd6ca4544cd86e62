#pragma once
// The client library's side of SMSIncoming: the oldest received message, owned by this caller
// before it is handed to the caller's `take` (which builds what the application gets, or handles
// the message), and deleted as `take` returns. Of several readers, each message goes to one
// (TakenRow.h says how, per database, and the one case in which a message is handed out twice).
// A `take` that throws leaves the row in the table.
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "client/ClientQueues.h"
#include "client/TakenRow.h"
#include "engine/queue/CIncomingQueue.h"

class CClientIncomingQueue : public CIncomingQueue {
 public:
  using Row = ClientIncomingRow;
  using Take = std::function<void(const Row&)>;

  explicit CClientIncomingQueue(CDBConnectionDispensor* dispensor)
      : CIncomingQueue(dispensor),
        m_taker("SMSIncoming", {"Id", "PhoneNumber", "Type", "Data", "Handset", "TmStamp",
                                "DestType", "DestId", "DestName"}) {}

  ~CClientIncomingQueue() override { m_taker.LetGo(*this); }
  CClientIncomingQueue(const CClientIncomingQueue&) = delete;
  CClientIncomingQueue& operator=(const CClientIncomingQueue&) = delete;

  // The oldest row, of `handset` only when it is not 0, that no other reader holds. False (and
  // take not called) when there is none.
  bool GetNextMessage(int32_t handset, const Take& take);

 private:
  RowTaker m_taker;
};
