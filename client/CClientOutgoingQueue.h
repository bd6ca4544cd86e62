#pragma once
// The client library's side of SMSOutgoing: jobs added with their source, and their status.
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <string>

#include "engine/queue/COutgoingQueue.h"
#include "foundation/db/ColumnWidths.h"

class CClientOutgoingQueue : public COutgoingQueue {
 public:
  using COutgoingQueue::AddJob;
  using COutgoingQueue::COutgoingQueue;
  using COutgoingQueue::GetJobStatus;

  // A pending job (Status 0) with the source of the application; empty texts are stored as
  // one blank. A source name longer than its column holds is stored cut to it (ColumnWidths):
  // a name only labels the sender, and the message is sent. The source's identifier is stored
  // whole or refused: cut, it would name another party (the answers to an e-mail's sender
  // would go to another address). Returns the new row's Id.
  int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                 int32_t handset, const Source& source);
  // The row's Status; jsSent for an Id that is not (or no longer) in the table, since the
  // server deletes older sent rows.
  EnumJobStatus GetJobStatus(int32_t id);

 private:
  ColumnWidths m_widths{"SMSOutgoing", {"SourceName"}};
};
