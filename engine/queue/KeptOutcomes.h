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
//   A last line without its newline (a write cut short) is cut off when the file is opened;
//   a line that is not a record (or longer than kMaxLineBytes) is skipped, all such lines
//   named in one event-log warning with their count. The file is read a piece at a time and
//   written anew (compacted: the records still waiting, through a private new file moved over
//   it) when it is opened holding anything else, and whenever ended records make up most of
//   it; with nothing waiting it is emptied.
// - Bounds: at most kMaxRecords outcomes are held, the most one server can have claimed and
//   not written. Records past that in the file are not written: said once, with their count
//   (their rows are taken back as a gone server's and may be sent again). An earlier run's
//   record of a data source this run does not use stays in the file and is named at the stop
//   as another data source's, for the server that uses it. The first kNamedRecords outcomes
//   written or reported are named one by one, the rest in one event-log record with counts.
// - The file is opened by platform::posix::OpenStateFile: never through a link (symbolic or
//   hard), only a regular file of this user, made 0600; and locked (flock) by the one process
//   that uses it.
// - No password is stored: the data source and user name a record's database.
//
// Failures: a file that cannot be opened, locked or written is reported to the event log (one
// that cannot be made at all only once an outcome needs keeping) and the outcomes are then kept
// in memory only (as the worker keeps them); a compaction that fails leaves the file as it was
// (said once). WriteEarlierRun lets the database's failures (CDatabase_com_error) go on to its
// caller, the records not yet written staying. Thread rules: any thread; one lock guards the
// file, another orders the writers of an earlier run's records.

#include <cstdint>
#include <functional>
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
  static constexpr size_t kMaxRecords = 1000;
  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr size_t kNamedRecords = 10;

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
  // Whether records of an earlier run wait for this data source, which this run uses.
  bool HasEarlierRun(const std::string& dsn, const std::string& user);
  // Writes the earlier run's records of this data source through `queue`, named in the event
  // log under `function` (see above), until `stopping` says so (the rest stay).
  void WriteEarlierRun(const std::string& dsn, const std::string& user, COutgoingQueue& queue,
                       const std::string& function,
                       const std::function<bool()>& stopping = nullptr);
  // Names the outcomes still waiting in the event log under `function`: for the server's end.
  void ReportAtStop(const std::string& function);
  // The outcomes still waiting, this run's and an earlier run's, oldest first.
  std::vector<KeptOutcome> Waiting();

 private:
  using Source = std::pair<std::string, std::string>;  // data source, user
  struct Record {
    uint64_t offset = 0;  // of its K line in the file
    KeptOutcome outcome;
  };

  void Open();
  void Load();
  bool Append(const std::string& line);
  // Writes the file anew with the records waiting; false (said once) when it cannot.
  bool Compact();
  void CompactWhenMostlyEnded();
  uint64_t Hold(uint64_t offset, const KeptOutcome& outcome, bool earlier);
  void Drop(uint64_t record);
  // The file is not used; said in the event log now, or at the first Keep when untilNeeded.
  void Refuse(const std::string& why, bool untilNeeded = false);
  void ReportRefusal();

  const std::string m_path;
  std::mutex m_fileLock;  // every member below but m_writerLock
  int m_fd = -1;
  std::string m_refusal;  // not yet reported
  uint64_t m_size = 0;
  uint64_t m_liveBytes = 0;         // of the K lines of the records waiting
  bool m_compactionFailed = false;  // said once
  uint64_t m_retryCompactionAt = 0;
  uint64_t m_nextRecord = 1;
  std::map<uint64_t, Record> m_records;            // by record number: every outcome waiting
  std::map<Source, std::set<uint64_t>> m_earlier;  // the records read at the opening
  std::set<Source> m_used;                         // the data sources this run uses
  std::mutex m_writerLock;  // one writer of the earlier run's records at a time
};
