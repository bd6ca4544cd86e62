/*
 * Replays an append-only log of job outcomes into an in-memory map and keeps the two in step. The
 * constructor opens and locks the file, then reads its K and D lines and rewrites it if more than
 * waiting records is found. Keep appends a K line and then adds the record; Forget removes the
 * record and then appends a D line naming the K line's offset. m_size must match the file's end at
 * each append, because it supplies the next record's offset. Once the file is refused, m_fd stays
 * -1 and Keep answers 0.
 */
#include "engine/queue/KeptOutcomes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "foundation/errors/ErrorReporting.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"
#include "platform/posix/StateFile.h"

namespace {

using platform::posix::RetryOnEintr;

constexpr mode_t kFileMode = 0600;
constexpr const char* kFunction = "KeptOutcomes";
// Used both as the size of one read in Load and as the amount of text Compact gathers before it
// writes.
constexpr size_t kReadPiece = 64 * 1024;
// Ended records are written out of the file once it is past this size and they make up most
// of it.
constexpr uint64_t kCompactFrom = 256 * 1024;

// Guards only the pointer below; a store has its own locks for its contents.
std::mutex g_processLock;
std::shared_ptr<KeptOutcomes> g_process;

// Escapes the bytes that would break a line into wrong fields or lines: blanks, control characters
// and the percent sign itself. "My Queue\n%" becomes "My%20Queue%0A%25". The loop variable is
// unsigned so that bytes from 0x80 up are copied as they are and the shift gives a valid index
// into kHex.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses Encode, and gives no value for a damaged escape, so the whole record is then skipped
// instead of being read with a wrong text.
std::optional<std::string> Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Both digits must be there: "%2" has size 2, so 0 + 2 >= 2 refuses it, while "%20" has size 3
    // and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops at the first character that is no hex digit, so "%4x" reads a 4 without an
    // error; only the check of the end refuses it.
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Keeps empty fields, so that an empty user name at the end of a line still counts as the tenth
// field. The result has at least one element even for an empty line, which is why callers may read
// the first one unchecked.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    // On the last field blank is npos, and the huge count that results makes substr take the rest
    // of the line.
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) return fields;
    start = blank + 1;
  }
}

template <class Number>
bool ParseNumber(const std::string& text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12x" stops early and is refused, and 3000000000 does not
  // fit an int32_t and gives an error.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Takes the fields of a K line in the order RecordLine writes them. A single bad field refuses the
// record as a whole, so a half-filled outcome never leaves this function.
std::optional<KeptOutcome> ParseRecord(const std::vector<std::string>& f) {
  if (f.size() != 10) return std::nullopt;
  KeptOutcome o;
  int32_t status = 0, asResult = 0;
  if (!ParseNumber(f[1], o.handset) || !ParseNumber(f[2], o.id) || !ParseNumber(f[3], status) ||
      !ParseNumber(f[4], asResult) || (asResult != 0 && asResult != 1) ||
      !ParseNumber(f[5], o.messageReference) || !ParseNumber(f[6], o.retryCount)) {
    return std::nullopt;
  }
  o.status = static_cast<EnumJobStatus>(status);
  o.asResult = asResult == 1;
  const auto claim = Decode(f[7]), dsn = Decode(f[8]), user = Decode(f[9]);
  if (!claim || !dsn || !user) return std::nullopt;
  o.claimKey = *claim;
  o.dsn = *dsn;
  o.user = *user;
  return o;
}

// The length of this line also feeds m_liveBytes, added in Hold and subtracted in Drop, so the
// same outcome must give the same line each time. A change in the order or number of fields has to
// be made in ParseRecord too.
std::string RecordLine(const KeptOutcome& o) {
  return "K " + std::to_string(o.handset) + " " + std::to_string(o.id) + " " +
         std::to_string(o.status) + " " + (o.asResult ? "1" : "0") + " " +
         std::to_string(o.messageReference) + " " + std::to_string(o.retryCount) + " " +
         Encode(o.claimKey) + " " + Encode(o.dsn) + " " + Encode(o.user) + "\n";
}

std::string Describe(const KeptOutcome& o) {
  return "The outcome of job " + std::to_string(o.id) + " of SMSOutgoing (status " +
         std::to_string(o.status) + ") on handset " + std::to_string(o.handset);
}

// Goes on after a short write until the whole text is out. On false, errno tells why and part of
// the text may already be in the file; Append cuts that part off.
bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The ids may be only the first few of the total: ten ids of a total of 12 end in "and 2 more".
std::string JobList(const std::vector<int32_t>& ids, size_t total) {
  std::string text;
  for (int32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  if (total > ids.size()) text += " and " + std::to_string(total - ids.size()) + " more";
  return text;
}

}  // namespace

void KeptOutcomes::OpenForProcess(const std::string& path) {
  // Opening and reading the file happens before the lock is taken, so callers of ForProcess do not
  // wait for the disk.
  auto store = std::make_shared<KeptOutcomes>(path);
  std::lock_guard<std::mutex> hold(g_processLock);
  g_process = std::move(store);
}

// The caller shares ownership, so a store it got stays alive even if OpenForProcess puts another
// in its place.
std::shared_ptr<KeptOutcomes> KeptOutcomes::ForProcess() {
  std::lock_guard<std::mutex> hold(g_processLock);
  return g_process;
}

std::string KeptOutcomes::DefaultPath() { return platform::paths::StateDir() + "/kept-outcomes"; }

COutgoingQueue::Settled KeptOutcomes::Write(COutgoingQueue& queue, const KeptOutcome& o) {
  // The handset and reference go only with a result, the retry count only with a status change.
  // Both calls pass the claim key the job was sent under.
  return o.asResult
             ? queue.SettleClaimedJob(o.id, o.claimKey, o.status, o.handset, o.messageReference)
             : queue.ReturnClaimedJob(o.id, o.claimKey, o.status, o.retryCount);
}

KeptOutcomes::KeptOutcomes(std::string path) : m_path(std::move(path)) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  Open();
  // Open leaves m_fd at -1 when it refuses the file, and there is then nothing to read.
  if (m_fd >= 0) Load();
}

KeptOutcomes::~KeptOutcomes() {
  if (m_fd >= 0) ::close(m_fd);  // and the lock with it
}

// Gives up the file for the rest of this store's life: with m_fd at -1, Append and Compact return
// false at once. Closing also releases the lock.
void KeptOutcomes::Refuse(const std::string& why, bool untilNeeded) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_refusal =
      "Outcomes of SMSOutgoing that cannot be written to the queue database cannot be "
      "kept in " +
      m_path + " (" + why +
      "): they are kept in memory only, and lost if the server ends before the "
      "database is back";
  if (!untilNeeded) ReportRefusal();
}

void KeptOutcomes::ReportRefusal() {
  // The text is cleared once logged, so Keep can call this each time and the refusal is still said
  // only once.
  if (m_refusal.empty()) return;
  WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction, m_refusal);
  m_refusal.clear();
}

void KeptOutcomes::Open() {
  const size_t slash = m_path.rfind('/');
  // Where no file can be made (a server run by hand by a user who may not write the state
  // folder) nothing earlier can wait either: said once an outcome needs keeping.
  if (slash != std::string::npos && slash > 0 &&
      !platform::paths::EnsureDir(m_path.substr(0, slash))) {
    return Refuse(std::string("its folder cannot be made: ") + std::strerror(errno), true);
  }
  std::string why;
  m_fd = platform::posix::OpenStateFile(m_path, O_RDWR | O_CREAT | O_APPEND, kFileMode, &why);
  if (m_fd < 0) {
    // A file that cannot be made is said once an outcome needs keeping; a refused one (a link,
    // another user's file, ...) now.
    struct stat st {};
    // Tells the two kinds of failure apart: with nothing at the path, the file could not be made
    // and the message waits for the first Keep; with something there, it is reported at once.
    const bool missing = ::lstat(m_path.c_str(), &st) != 0 && errno == ENOENT;
    return Refuse(why, missing);
  }
  // The lock belongs to this opening of the file, not to the process, so a second store on the
  // same path is refused even within one process. LOCK_NB makes that an immediate refusal instead
  // of a wait.
  if (RetryOnEintr([&] { return ::flock(m_fd, LOCK_EX | LOCK_NB); }) != 0) {
    return Refuse(errno == EWOULDBLOCK ? "another server process uses it" : std::strerror(errno));
  }
}

// Replays the file from its start: a K line adds a record, a D line removes the one whose K line
// began at the given offset. Afterwards the file is emptied, rewritten or at least cut to whole
// lines, so that m_size is again where the next line starts.
void KeptOutcomes::Load() {
  // Read a piece at a time: only the lines of records held stay in memory.
  std::unordered_map<uint64_t, uint64_t> byOffset;  // K line offset -> record number
  uint64_t skipped = 0, pastBound = 0, unmatchedEnds = 0;
  std::string line;
  bool overlong = false;
  uint64_t lineStart = 0, at = 0;
  std::string buffer(kReadPiece, '\0');
  // Handles one complete line. It relies on lineStart still pointing at that line's first byte, so
  // the reading loop moves lineStart only after this returns.
  const auto take = [&](const std::string& text) {
    const std::vector<std::string> f = Fields(text);
    uint64_t ended = 0;
    const std::optional<KeptOutcome> kept = f[0] == "K" ? ParseRecord(f) : std::nullopt;
    if (kept) {
      if (m_records.size() >= kMaxRecords) {
        // Such a record is not entered in byOffset, so its D line later counts as unmatched. With
        // 3 records past the bound and 2 unmatched ends, 1 outcome is reported as lost.
        ++pastBound;
        return;
      }
      byOffset[lineStart] = Hold(lineStart, *kept, true);
    } else if (f[0] == "D" && f.size() == 2 && ParseNumber(f[1], ended)) {
      // With a first K line of 60 bytes, the second begins at 60, and "D 60" ends the second.
      const auto found = byOffset.find(ended);
      if (found == byOffset.end()) {
        ++unmatchedEnds;
        return;
      }
      Drop(found->second);
      byOffset.erase(found);
    } else {
      ++skipped;
    }
  };
  for (;;) {
    // pread takes its position from at, so the descriptor's own file position plays no part.
    const ssize_t n = RetryOnEintr([&] { return ::pread(m_fd, buffer.data(), buffer.size(), at); });
    if (n < 0) return Refuse(std::strerror(errno));
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      if (c == '\n') {
        // A line of exactly kMaxLineBytes is still taken; one more byte marks it overlong. Its
        // remaining bytes are dropped as they come, so a huge line costs no memory.
        if (overlong) {
          ++skipped;
        } else {
          take(line);
        }
        line.clear();
        overlong = false;
        // Counted from the position in the file, not from the line's length, so it stays right
        // after an overlong line.
        lineStart = at + static_cast<uint64_t>(i) + 1;
      } else if (line.size() < kMaxLineBytes) {
        line += c;
      } else {
        overlong = true;
      }
    }
    at += static_cast<uint64_t>(n);
  }
  // A last line without its newline was cut short: its outcome was never kept.
  const uint64_t complete = lineStart;
  if (skipped > 0) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           std::to_string(skipped) + " lines of " + m_path +
                               " are not records of kept outcomes; they are skipped");
  }
  // The server's own file ends each record it wrote: ends that match no record held end
  // records past the bound.
  const uint64_t lost = pastBound > unmatchedEnds ? pastBound - unmatchedEnds : 0;
  if (lost > 0) {
    WriteToEventLogMessage(
        EVENTLOG_ERROR_TYPE, kFunction,
        std::to_string(lost) + " outcomes of SMSOutgoing kept in " + m_path + " are past the " +
            std::to_string(kMaxRecords) +
            " a server holds and are not written: their jobs may be sent again once their "
            "claims are taken back as a gone server's");
  }
  // Includes a cut-short last line, which makes the size differ from m_liveBytes below and so
  // leads to its removal.
  m_size = at;
  if (m_size == m_liveBytes) return;  // nothing but the records waiting
  // Emptying in place is enough when no record waits; no new file is needed.
  if (m_records.empty()) {
    if (::ftruncate(m_fd, 0) != 0) return Refuse(std::strerror(errno));
    m_size = 0;
    return;
  }
  if (!Compact() && complete != m_size) {
    // The cut-short line at least goes, so the next record starts a line of its own.
    if (::ftruncate(m_fd, static_cast<off_t>(complete)) != 0) return Refuse(std::strerror(errno));
    m_size = complete;
  }
}

// Record numbers start at 1 and only rise, which leaves 0 free to mean "not kept" and makes the
// map's order the order of keeping. Records read at the opening are also listed in m_earlier under
// their data source and user.
uint64_t KeptOutcomes::Hold(uint64_t offset, const KeptOutcome& outcome, bool earlier) {
  const uint64_t record = m_nextRecord++;
  m_records[record] = Record{offset, outcome};
  m_liveBytes += RecordLine(outcome).size();
  if (earlier) m_earlier[{outcome.dsn, outcome.user}].insert(record);
  return record;
}

// Undoes what Hold did in all three places. Only memory changes here; Forget writes the D line.
void KeptOutcomes::Drop(uint64_t record) {
  const auto found = m_records.find(record);
  if (found == m_records.end()) return;
  const KeptOutcome& o = found->second.outcome;
  m_liveBytes -= RecordLine(o).size();
  if (const auto source = m_earlier.find({o.dsn, o.user}); source != m_earlier.end()) {
    source->second.erase(record);
    // No empty set may stay behind: HasEarlierRun judges by the key alone, and WriteEarlierRun
    // takes the first element unchecked.
    if (source->second.empty()) m_earlier.erase(source);
  }
  m_records.erase(found);
}

// Writes the waiting records to a new file that then takes the old one's name. Until that has
// happened nothing in this object changes, so after a failure the old descriptor, size and offsets
// are still valid together.
bool KeptOutcomes::Compact() {
  if (m_fd < 0) return false;
  // A private new file, locked before it takes the file's name, so that no second server
  // takes it meanwhile.
  platform::posix::NewStateFile file(m_path, kFileMode, O_APPEND);
  const auto fail = [&](int error) {
    if (!m_compactionFailed) {
      WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                             "Could not write " + m_path + " anew without its ended records: " +
                                 std::strerror(error) + "; it keeps growing");
    }
    m_compactionFailed = true;
    return false;
  };
  if (file.Fd() < 0) return fail(errno);
  if (RetryOnEintr([&] { return ::flock(file.Fd(), LOCK_EX | LOCK_NB); }) != 0) return fail(errno);
  std::map<uint64_t, uint64_t> offsets;
  std::string text;
  uint64_t size = 0;
  for (const auto& [record, r] : m_records) {
    // Bytes already written plus those still gathered: with 65600 written and 120 in text, the
    // next record starts at 65720. The offsets are kept aside until the new file is in place.
    offsets[record] = size + text.size();
    text += RecordLine(r.outcome);
    if (text.size() >= kReadPiece) {
      if (!file.Write(text)) return fail(errno);
      size += text.size();
      text.clear();
    }
  }
  if (!file.Write(text)) return fail(errno);
  size += text.size();
  // Placed with only the folder's sync failed: the name holds the new file, which is used.
  if (!file.Commit() && !file.Placed()) return fail(errno);
  ::close(m_fd);
  // The new descriptor brings its own lock, taken above, so the file at this name stays locked
  // after the old one is closed.
  m_fd = file.Release();
  m_size = size;
  // D lines written from now on must name places in the new file.
  for (auto& [record, r] : m_records) r.offset = offsets[record];
  m_compactionFailed = false;
  return true;
}

void KeptOutcomes::CompactWhenMostlyEnded() {
  // Below 256 KiB nothing is done; above it, the file must be at least twice the waiting records.
  // With 50 KiB waiting that is reached at 256 KiB, with 200 KiB waiting at 400 KiB.
  if (m_fd < 0 || m_size < kCompactFrom || m_size < 2 * m_liveBytes) return;
  if (m_records.empty()) {
    // Nothing waits: the file is this process's own (OpenStateFile, flock).
    if (::ftruncate(m_fd, 0) == 0) m_size = 0;
    return;
  }
  // After a failure, tried again once the file has doubled.
  if (m_compactionFailed && m_size < m_retryCompactionAt) return;
  // A failure at 300 KiB puts the next attempt at 600 KiB, so a lasting fault does not cost a full
  // rewrite at each Forget.
  if (!Compact()) m_retryCompactionAt = 2 * m_size;
}

// True means the line is in the file and synced to disk. Callers hold m_fileLock and rely on the
// line starting at the m_size they saw before the call.
bool KeptOutcomes::Append(const std::string& line) {
  if (m_fd < 0) return false;
  if (!WriteAll(m_fd, line)) {
    // Saved first, because ftruncate may overwrite errno.
    const int error = errno;
    // A part of a line would join the next one: the file ends where it ended.
    (void)::ftruncate(m_fd, static_cast<off_t>(m_size));
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                           "Could not write to " + m_path + ": " + std::strerror(error));
    return false;
  }
  if (RetryOnEintr([&] { return ::fdatasync(m_fd); }) != 0) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                           "Could not write to " + m_path + ": " + std::strerror(errno));
    // The line is in the file although its sync failed, so it must count, or the offsets of later
    // records would be wrong.
    m_size += line.size();
    return false;
  }
  m_size += line.size();
  return true;
}

uint64_t KeptOutcomes::Keep(const KeptOutcome& outcome) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  ReportRefusal();
  m_used.insert({outcome.dsn, outcome.user});
  // Read before Append moves m_size on: this is where the K line will start.
  const uint64_t offset = m_size;
  // The bound is checked first, so a full store writes nothing to the file.
  if (m_records.size() >= kMaxRecords || !Append(RecordLine(outcome))) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                           Describe(outcome) +
                               " is kept in memory only: it is lost if the server ends before "
                               "the database is back");
    return 0;
  }
  return Hold(offset, outcome, false);
}

// A record already forgotten is not found and does nothing, so a second call is harmless.
void KeptOutcomes::Forget(uint64_t record) {
  if (record == 0) return;
  std::lock_guard<std::mutex> hold(m_fileLock);
  const auto found = m_records.find(record);
  if (found == m_records.end()) return;
  // Copied before Drop destroys the record it belongs to. Drop in turn comes before the
  // compaction, which would otherwise write the ended record into the new file.
  const uint64_t offset = found->second.offset;
  Drop(record);
  // Not ended on disk: the next start writes it again, which its claim check reads as written
  // or as moved on; never as a second send.
  (void)Append("D " + std::to_string(offset) + "\n");
  CompactWhenMostlyEnded();
}

bool KeptOutcomes::HasEarlierRun(const std::string& dsn, const std::string& user) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  // The question itself marks the data source as used, even when the answer is no; ReportAtStop
  // depends on this to tell this server's records from another's.
  m_used.insert({dsn, user});
  return m_earlier.count({dsn, user}) != 0;
}

// Takes the oldest record, writes it to the database, forgets it, and repeats until none is left.
// m_writerLock is held throughout, but m_fileLock only while a record is picked or forgotten, so a
// slow database does not hold up Keep in other threads.
void KeptOutcomes::WriteEarlierRun(const std::string& dsn, const std::string& user,
                                   COutgoingQueue& queue, const std::string& function,
                                   const std::function<bool()>& stopping) {
  if (!HasEarlierRun(dsn, user)) return;
  std::lock_guard<std::mutex> writing(m_writerLock);
  size_t named = 0, written = 0, gone = 0, claimedAgain = 0;
  // Counts only the outcomes not named one by one: of 13 written, ten have their own message and
  // this one says 3. With ten or fewer it logs nothing.
  const auto summarise = [&] {
    const size_t rest = written + gone + claimedAgain;
    if (rest == 0) return;
    WriteToEventLogMessage(
        gone + claimedAgain == 0 ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE, function,
        std::to_string(rest) + " further outcomes of SMSOutgoing kept in " + m_path +
            " when the server could not write them: " + std::to_string(written) +
            " now recorded, " + std::to_string(gone) +
            " not recorded as their rows no longer exist, " + std::to_string(claimedAgain) +
            " not recorded as their rows were put back and claimed again meanwhile (another "
            "server took this one as gone), so those jobs may have been sent twice");
  };
  for (;;) {
    // Asked between records, so an outcome whose write has begun is also forgotten before the loop
    // ends.
    if (stopping && stopping()) break;
    uint64_t record = 0;
    KeptOutcome outcome;
    {
      std::lock_guard<std::mutex> hold(m_fileLock);
      const auto source = m_earlier.find({dsn, user});
      if (source != m_earlier.end()) {
        record = *source->second.begin();
        // Copied, because the record may not be referred to once m_fileLock is released.
        outcome = m_records.at(record).outcome;
      }
    }
    if (record == 0) break;
    COutgoingQueue::Settled settled;
    try {
      settled = Write(queue, outcome);  // throws on: it stays
    } catch (...) {
      // Outcomes already settled are still reported before the failure goes on to the caller; the
      // failed record was not forgotten and can be tried again.
      summarise();
      throw;
    }
    if (named >= kNamedRecords) {
      ++(settled == COutgoingQueue::Settled::kWritten   ? written
         : settled == COutgoingQueue::Settled::kRowGone ? gone
                                                        : claimedAgain);
    } else if (settled == COutgoingQueue::Settled::kWritten) {
      ++named;
      WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, function,
                             Describe(outcome) + ", kept in " + m_path +
                                 " when the server could not write it, is now recorded");
    } else {
      ++named;
      WriteToEventLogMessage(
          EVENTLOG_WARNING_TYPE, function,
          Describe(outcome) + ", kept in " + m_path + " when the server could not write it, " +
              (settled == COutgoingQueue::Settled::kRowGone
                   ? std::string("is not recorded: the row no longer exists")
                   : std::string("is not recorded: the row was put back and claimed again "
                                 "meanwhile (another server took this one as gone), so the job "
                                 "may have been sent twice")));
    }
    // Done for each way a write can settle, including a missing row, since the record would
    // otherwise be picked again at once. Forget takes m_fileLock itself, so it must not be held
    // here.
    Forget(record);
  }
  summarise();
}

// Makes one message per data source and user instead of one per record. It only reports; the
// records and the file stay as they are.
void KeptOutcomes::ReportAtStop(const std::string& function) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  struct Group {
    size_t count = 0;
    std::vector<int32_t> named;
    // Points into m_records, which cannot change while this function holds m_fileLock.
    const KeptOutcome* first = nullptr;
  };
  std::map<Source, Group> groups;
  for (const auto& [record, r] : m_records) {
    Group& group = groups[{r.outcome.dsn, r.outcome.user}];
    if (group.count++ == 0) group.first = &r.outcome;
    // Records come in order of keeping, so the ids listed are those of the oldest.
    if (group.named.size() < kNamedRecords) group.named.push_back(r.outcome.id);
  }
  for (const auto& [source, group] : groups) {
    if (m_used.count(source) == 0) {
      // Not this server's to write: the server that uses that data source writes them.
      WriteToEventLogMessage(
          EVENTLOG_WARNING_TYPE, function,
          std::to_string(group.count) + " outcomes of SMSOutgoing kept in " + m_path +
              " belong to the data source \"" + source.first + "\" (user \"" + source.second +
              "\"), which this server does not use: they were not written (jobs " +
              JobList(group.named, group.count) +
              "), and are written when a server that uses it starts");
    } else if (group.count == 1) {
      // A single outcome is described in full, with its status and handset; larger groups give
      // only job ids.
      WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, function,
                             Describe(*group.first) +
                                 " could not be written to the queue database before the server "
                                 "stopped. It is kept in " +
                                 m_path +
                                 " and written when the server starts again, before it claims a "
                                 "job: the job is not sent again");
    } else {
      WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, function,
                             std::to_string(group.count) + " outcomes of SMSOutgoing (jobs " +
                                 JobList(group.named, group.count) +
                                 ") could not be written to the queue database before the server "
                                 "stopped. They are kept in " +
                                 m_path +
                                 " and written when the server starts again, before it claims a "
                                 "job: the jobs are not sent again");
    }
  }
}

// Returns copies, so the caller can use them after the lock is released while other threads keep
// or forget records.
std::vector<KeptOutcome> KeptOutcomes::Waiting() {
  std::lock_guard<std::mutex> hold(m_fileLock);
  std::vector<KeptOutcome> waiting;
  waiting.reserve(m_records.size());
  for (const auto& [record, r] : m_records) waiting.push_back(r.outcome);
  return waiting;
}
