#pragma once
// The client library's side of SMSOutgoing: jobs added with their source, and their status.
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <string>

#include "engine/queue/COutgoingQueue.h"

class CClientOutgoingQueue : public COutgoingQueue {
 public:
  using COutgoingQueue::AddJob;
  using COutgoingQueue::COutgoingQueue;
  using COutgoingQueue::GetJobStatus;

  // A pending job (Status 0) with the source of the application; empty texts are stored as
  // one blank. Returns the new row's Id.
  int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                 int32_t handset, const Source& source);
  // The row's Status; jsSent for an Id that is not (or no longer) in the table, since the
  // server deletes older sent rows.
  EnumJobStatus GetJobStatus(int32_t id);
};
