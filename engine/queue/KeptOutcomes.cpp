#include "engine/queue/KeptOutcomes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "foundation/errors/ErrorReporting.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"

namespace {

using platform::posix::RetryOnEintr;

constexpr mode_t kFileMode = 0600;
constexpr const char* kFunction = "KeptOutcomes";

std::mutex g_processLock;
std::shared_ptr<KeptOutcomes> g_process;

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

std::optional<std::string> Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) return fields;
    start = blank + 1;
  }
}

template <class Number>
bool ParseNumber(const std::string& text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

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

}  // namespace

void KeptOutcomes::OpenForProcess(const std::string& path) {
  auto store = std::make_shared<KeptOutcomes>(path);
  std::lock_guard<std::mutex> hold(g_processLock);
  g_process = std::move(store);
}

std::shared_ptr<KeptOutcomes> KeptOutcomes::ForProcess() {
  std::lock_guard<std::mutex> hold(g_processLock);
  return g_process;
}

std::string KeptOutcomes::DefaultPath() { return platform::paths::StateDir() + "/kept-outcomes"; }

COutgoingQueue::Settled KeptOutcomes::Write(COutgoingQueue& queue, const KeptOutcome& o) {
  return o.asResult
             ? queue.SettleClaimedJob(o.id, o.claimKey, o.status, o.handset, o.messageReference)
             : queue.ReturnClaimedJob(o.id, o.claimKey, o.status, o.retryCount);
}

KeptOutcomes::KeptOutcomes(std::string path) : m_path(std::move(path)) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  Open();
  if (m_fd >= 0) Load();
}

KeptOutcomes::~KeptOutcomes() {
  if (m_fd >= 0) ::close(m_fd);  // and the lock with it
}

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
  m_fd = RetryOnEintr([&] {
    return ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  });
  if (m_fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool missing = ::lstat(m_path.c_str(), &st) != 0 && errno == ENOENT;
    return Refuse(std::strerror(error), missing);
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return Refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse("not a regular file");
  if (st.st_uid != ::geteuid()) return Refuse("owned by another user");
  // Made by hand with a wider mode: the records name the databases.
  if ((st.st_mode & 0777) != kFileMode && ::fchmod(m_fd, kFileMode) != 0) {
    return Refuse(std::strerror(errno));
  }
  if (RetryOnEintr([&] { return ::flock(m_fd, LOCK_EX | LOCK_NB); }) != 0) {
    return Refuse(errno == EWOULDBLOCK ? "another server process uses it" : std::strerror(errno));
  }
}

void KeptOutcomes::Load() {
  std::string text;
  char buffer[8192];
  for (off_t at = 0;;) {
    const ssize_t n = RetryOnEintr([&] { return ::pread(m_fd, buffer, sizeof buffer, at); });
    if (n < 0) return Refuse(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  // A last line without its newline was cut short: its outcome was never kept.
  const size_t complete = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  int skipped = 0;
  for (size_t start = 0; start < complete;) {
    const size_t end = text.find('\n', start);
    const std::vector<std::string> f = Fields(text.substr(start, end - start));
    uint64_t ended = 0;
    const std::optional<KeptOutcome> kept = f[0] == "K" ? ParseRecord(f) : std::nullopt;
    if (kept) {
      m_records[start] = *kept;
      m_earlier.insert(start);
    } else if (f[0] == "D" && f.size() == 2 && ParseNumber(f[1], ended)) {
      m_records.erase(ended);
      m_earlier.erase(ended);
    } else {
      ++skipped;
    }
    start = end + 1;
  }
  if (skipped > 0) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           std::to_string(skipped) + " lines of " + m_path +
                               " are not records of kept outcomes; they are skipped");
  }
  m_size = m_records.empty() ? 0 : complete;
  if (m_size != text.size() && ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
    return Refuse(std::strerror(errno));
  }
}

bool KeptOutcomes::Append(const std::string& line) {
  if (m_fd < 0) return false;
  for (size_t done = 0; done < line.size();) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(m_fd, line.data() + done, line.size() - done); });
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // A part of a line would join the next one: the file ends where it ended.
      (void)::ftruncate(m_fd, static_cast<off_t>(m_size));
      WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                             "Could not write to " + m_path + ": " + std::strerror(error));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (RetryOnEintr([&] { return ::fdatasync(m_fd); }) != 0) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                           "Could not write to " + m_path + ": " + std::strerror(errno));
    m_size += line.size();
    return false;
  }
  m_size += line.size();
  return true;
}

uint64_t KeptOutcomes::Keep(const KeptOutcome& outcome) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  ReportRefusal();
  const uint64_t record = m_size;
  if (!Append(RecordLine(outcome))) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction,
                           Describe(outcome) +
                               " is kept in memory only: it is lost if the server ends before "
                               "the database is back");
    return 0;
  }
  // Record numbers start at 1 in the callers' eyes: 0 means not kept.
  m_records[record] = outcome;
  return record + 1;
}

void KeptOutcomes::Forget(uint64_t record) {
  if (record == 0) return;
  std::lock_guard<std::mutex> hold(m_fileLock);
  if (m_records.erase(record - 1) == 0) return;
  m_earlier.erase(record - 1);
  // Not ended on disk: the next start writes it again, which its claim check reads as written
  // or as moved on; never as a second send.
  (void)Append("D " + std::to_string(record - 1) + "\n");
}

bool KeptOutcomes::HasEarlierRun(const std::string& dsn, const std::string& user) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  for (uint64_t record : m_earlier) {
    const KeptOutcome& o = m_records.at(record);
    if (o.dsn == dsn && o.user == user) return true;
  }
  return false;
}

void KeptOutcomes::WriteEarlierRun(const std::string& dsn, const std::string& user,
                                   COutgoingQueue& queue, const std::string& function) {
  if (!HasEarlierRun(dsn, user)) return;
  std::lock_guard<std::mutex> writing(m_writerLock);
  for (;;) {
    uint64_t record = 0;
    KeptOutcome outcome;
    {
      std::lock_guard<std::mutex> hold(m_fileLock);
      for (uint64_t number : m_earlier) {
        const KeptOutcome& o = m_records.at(number);
        if (o.dsn == dsn && o.user == user) {
          record = number + 1;
          outcome = o;
          break;
        }
      }
    }
    if (record == 0) return;
    const COutgoingQueue::Settled settled = Write(queue, outcome);  // throws on: it stays
    if (settled == COutgoingQueue::Settled::kWritten) {
      WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, function,
                             Describe(outcome) + ", kept in " + m_path +
                                 " when the server could not write it, is now recorded");
    } else {
      WriteToEventLogMessage(
          EVENTLOG_WARNING_TYPE, function,
          Describe(outcome) + ", kept in " + m_path + " when the server could not write it, " +
              (settled == COutgoingQueue::Settled::kRowGone
                   ? std::string("is not recorded: the row no longer exists")
                   : std::string("is not recorded: the row was put back and claimed again "
                                 "meanwhile (another server took this one as gone), so the job "
                                 "may have been sent twice")));
    }
    Forget(record);
  }
}

void KeptOutcomes::ReportAtStop(const std::string& function) {
  std::lock_guard<std::mutex> hold(m_fileLock);
  for (const auto& [record, o] : m_records) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, function,
                           Describe(o) +
                               " could not be written to the queue database before the server "
                               "stopped. It is kept in " +
                               m_path +
                               " and written when the server starts again, before it claims a "
                               "job: the job is not sent again");
  }
}

std::vector<KeptOutcome> KeptOutcomes::Waiting() {
  std::lock_guard<std::mutex> hold(m_fileLock);
  std::vector<KeptOutcome> waiting;
  for (const auto& [record, o] : m_records) waiting.push_back(o);
  return waiting;
}
