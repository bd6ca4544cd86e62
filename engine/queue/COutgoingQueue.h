#pragma once
// The table SMSOutgoing: jobs written by applications, claimed, sent and settled by the handset
// workers, counted and purged by the engine.
//
// A job is claimed by an UPDATE from Status 0 to 1 that is conditional on Status 0 and must
// change exactly one row: one worker wins it, across the handsets of one server and across
// servers on one database. The claim also stamps ClaimedAt with the database's clock, so that a
// row left claimed by a worker that died can be found and put back (ReleaseStrandedJobs).
//
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/CJobQueue.h"

class COutgoingQueue : public CJobQueue {
 public:
  struct Source {
    int32_t type = 0;
    std::string id;
    std::string name;
  };

  explicit COutgoingQueue(CDBConnectionDispensor* dispensor);
  ~COutgoingQueue() override;

  // Claims the oldest pending job for handset h (its own or handset 0's). False, with Id -1,
  // empty texts and zeros, when there is none. A claimed row whose read fails is put back to
  // Status 0 before the error goes on.
  bool GetNextJob(int32_t& id, std::string& phoneNumber, int32_t& type, std::string& data,
                  int32_t& retryCount, int32_t handset, Source& source);
  // Reads one job; a missing row fails with ADO's no-current-record error.
  void GetJob(int32_t id, std::string& phoneNumber, int32_t& type, std::string& data,
              int32_t& handset, Source& source);
  // The outcome of sending (the row must exist: expected count 1). A sent job (jsSent) also
  // deletes every older sent row.
  void SetJobResult(int32_t id, EnumJobStatus status, int32_t handset, int32_t messageReference);
  // Changes the status (and the retry count unless it is -1) of a job still in processing; a job
  // no longer in processing is left alone.
  void SetJobStatus(int32_t id, EnumJobStatus status, int32_t retryCount);
  // The newest job waiting for a delivery report (status 9) with this handset and reference, or
  // -1: references repeat after 256 messages, and an older job still waiting lost its report.
  int32_t FindJobByMessageRef(int32_t handset, int32_t messageReference);
  // Number of pending jobs (status 0).
  int32_t GetPendingCount();
  // Deletes every job that is not in processing.
  void Purge() override;

  // Inserts a pending job (status 0, no retry count) for the engine's SendMessage in queued mode;
  // returns its Id.
  int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                 int32_t handset);
  // The status of job `id`; false when there is no such row (a sent row leaves the table when a
  // newer one is sent).
  bool GetJobStatus(int32_t id, EnumJobStatus& status);
  // The largest Id in the table, 0 when it is empty.
  int32_t GetMaxId();
  // Puts every job claimed longer ago than `seconds` (database clock) back to pending with its
  // retry count raised by one; a claimed row without a claim time is stamped now and waits its
  // turn. Returns the Ids it put back.
  std::vector<int32_t> ReleaseStrandedJobs(int32_t seconds);
};
