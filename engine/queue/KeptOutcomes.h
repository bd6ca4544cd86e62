#pragma once
// The outcomes of queue jobs that a server could not write to its queue database, kept on disk
// in the server's state folder until they are written, so that a sent job whose status was not
// written is never claimed and sent again after a stop, a fatal end or a kill of the server.
//
// - Written through: Keep appends the record and syncs it before it answers; Forget (the outcome
//   was written, or dropped) appends a line that ends the record. A worker's own outcomes stay
//   its own to write (QueuedOutgoingJobs); the records of an earlier run of the server are
//   written by WriteEarlierRun, which the data source's ClaimOwner calls before it judges the
//   other servers and each worker before its first claim.
// - An earlier run's outcome is written only while its row is still under the claim it was
//   sent under (COutgoingQueue's claim check); a row gone or claimed again meanwhile is named in
//   an event-log warning and the record dropped.
// - The file: one line per event, fields separated by one blank, texts percent-encoded:
//     K <handset> <id> <status> <asResult 0|1> <reference> <retryCount> <claim> <dsn> <user>
//     D <offset of the K line it ends>
//   A K line's offset in the file is its record number. A last line without its newline (a
//   write cut short) is cut off when the file is opened; a line that is not a record is
//   skipped with an event-log warning. The file is emptied when it is opened with no record
//   left. It is made 0600, never opened through a symbolic link, refused unless it is a
//   regular file of this user, and locked (flock) by the one process that uses it.
// - No password is stored: the data source and user name a record's database.
//
// Failures: a file that cannot be opened, locked or written is reported to the event log (one
// that cannot be made at all only once an outcome needs keeping) and the outcomes are then kept
// in memory only (as the worker keeps them); WriteEarlierRun lets the
// database's failures (CDatabase_com_error) go on to its caller, the records not yet written
// staying. Thread rules: any thread; one lock guards the file, another orders the writers of an
// earlier run's records.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/COutgoingQueue.h"

struct KeptOutcome {
  std::string dsn;
  std::string user;
  int32_t handset = 0;
  int32_t id = 0;
  std::string claimKey;
  EnumJobStatus status = jsPending;
  bool asResult = false;  // written as a result (status, handset, reference), else a status change
  int32_t messageReference = 0;
  int32_t retryCount = -1;
};

class KeptOutcomes {
 public:
  // The server's store at `path`, used by the queue workers and claim owners made after this.
  static void OpenForProcess(const std::string& path);
  // The server's store; null when none was opened (programs other than the server, tests).
  static std::shared_ptr<KeptOutcomes> ForProcess();
  // "<state folder>/kept-outcomes".
  static std::string DefaultPath();

  // Writes the outcome under its claim.
  static COutgoingQueue::Settled Write(COutgoingQueue& queue, const KeptOutcome& outcome);

  // Opens, locks and reads the file (creating it when missing).
  explicit KeptOutcomes(std::string path);
  ~KeptOutcomes();
  KeptOutcomes(const KeptOutcomes&) = delete;
  KeptOutcomes& operator=(const KeptOutcomes&) = delete;

  const std::string& Path() const { return m_path; }
  // Keeps the outcome on disk; its record number, or 0 when the file could not take it.
  uint64_t Keep(const KeptOutcome& outcome);
  // The record's outcome no longer waits (written, or dropped). 0 does nothing.
  void Forget(uint64_t record);
  // Whether records of an earlier run wait for this data source.
  bool HasEarlierRun(const std::string& dsn, const std::string& user);
  // Writes the earlier run's records of this data source through `queue`, each named in the
  // event log under `function`; see above.
  void WriteEarlierRun(const std::string& dsn, const std::string& user, COutgoingQueue& queue,
                       const std::string& function);
  // Names each outcome still waiting in the event log under `function`: for the server's end.
  void ReportAtStop(const std::string& function);
  // The outcomes still waiting, this run's and an earlier run's, oldest first.
  std::vector<KeptOutcome> Waiting();

 private:
  void Open();
  void Load();
  bool Append(const std::string& line);
  // The file is not used; said in the event log now, or at the first Keep when untilNeeded.
  void Refuse(const std::string& why, bool untilNeeded = false);
  void ReportRefusal();

  const std::string m_path;
  std::mutex m_fileLock;  // m_fd, m_size, m_records, m_earlier, m_refusal
  int m_fd = -1;
  std::string m_refusal;  // not yet reported
  uint64_t m_size = 0;
  std::map<uint64_t, KeptOutcome> m_records;  // by record number: every outcome waiting
  std::set<uint64_t> m_earlier;               // the records read at the opening
  std::mutex m_writerLock;                    // one writer of the earlier run's records at a time
};
