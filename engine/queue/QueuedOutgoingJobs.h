#pragma once
// A handset worker's side of the outgoing queue table: its own connection and COutgoingQueue,
// the claim of the next job, the recording of outcomes, and two guards of the shared table.
//
// - An outcome that could not be written (the database failed after the executer's attempts)
//   is kept and written again before the worker takes new work; TakeNextJob throws while it
//   still cannot be written. A sent message is thus never put back and sent again because its
//   status was lost. A retry (back to pending) that cannot be written is not kept: the row stays
//   claimed and comes back as stranded.
// - Stranded rows: every `sweepSeconds` the worker puts back to pending, with the retry count
//   raised by one, the rows claimed longer than `strandedSeconds` ago (the database's clock, so
//   servers on one database agree), and writes an event-log warning naming each Id.
//
// Failures leave as CDatabase_com_error. Thread rules: the worker thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/COutgoingQueue.h"
#include "foundation/db/CDBConnectionDispensor.h"

class QueuedOutgoingJobs {
 public:
  QueuedOutgoingJobs(int32_t handset, int32_t strandedSeconds);
  ~QueuedOutgoingJobs();

  // The data source to use; a change closes the open connection.
  void UseDataSource(const std::string& dsn, const std::string& user, const std::string& password);

  // Writes the kept outcomes, releases stranded rows when due, then claims the next job.
  bool TakeNextJob(int32_t& id, std::string& phoneNumber, int32_t& type, std::string& data,
                   int32_t& retryCount, COutgoingQueue::Source& source);
  // The outcome of a send; kept for a later pass when it cannot be written (and thrown on).
  void RecordJobStatus(int32_t id, EnumJobStatus status, int32_t messageReference);
  // A failed attempt: pending again (final false) or the failure status (final true).
  void ReturnJob(int32_t id, EnumJobStatus status, int32_t retryCount, bool final);

  bool HasUnwrittenOutcomes() const { return !m_unwritten.empty(); }

 private:
  struct Outcome {
    int32_t id;
    EnumJobStatus status;
    bool asResult;  // written as a result (status, handset, reference), else as a status change
    int32_t messageReference;
    int32_t retryCount;
  };
  void Write(const Outcome& outcome);
  void WriteUnwritten();
  void ReleaseStrandedIfDue();

  const int32_t m_handset;
  const int32_t m_strandedSeconds;
  const std::chrono::seconds m_sweepInterval;
  std::chrono::steady_clock::time_point m_nextSweep{};
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_queue;
  std::vector<Outcome> m_unwritten;
};
