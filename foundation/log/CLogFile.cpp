#include "foundation/log/CLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/util/StringUtils.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"

CLogFile::CLogFile(const std::string& path) { Open(path); }

CLogFile::~CLogFile() { Close(); }

void CLogFile::Open(const std::string& path) {
  CMutexLock lock(m_mutex);
  m_path = path;
  m_enabled = true;
}

void CLogFile::EnableTimestamps(bool on) {
  CMutexLock lock(m_mutex);
  m_timestamps = on;
}

std::string CLogFile::GetFilename() {
  CMutexLock lock(m_mutex);
  return m_path;
}

int CLogFile::Write(CLogFile* log, const std::string& text) {
  if (log == nullptr) return 0;
  CMutexLock lock(log->m_mutex);
  if (!lock.IsObtained()) return 0;
  if (!log->m_timestamps) return log->WriteRaw(text);
  return log->WriteRaw(FormatLogTimestamp(std::time(nullptr)) + " - " + SpellControlChars(text));
}

namespace {

constexpr mode_t kLogFileMode = 0640;

int RetryOpen(const std::string& path, int flags) {
  return platform::posix::RetryOnEintr([&] { return ::open(path.c_str(), flags, kLogFileMode); });
}

// Logs hold message texts and mail traces: a new one is readable by the service group only.
// A symlink planted at the path is not followed.
int OpenForAppend(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = RetryOpen(path, kFlags | O_EXCL);
  if (fd >= 0) {
    (void)platform::paths::GiveToServiceGroup(fd);
  } else if (errno == EEXIST) {
    fd = RetryOpen(path, kFlags);
  }
  return fd;
}

}  // namespace

int CLogFile::WriteRaw(const std::string& line) {
  if (!m_enabled || m_path.empty()) return 0;
  const int fd = OpenForAppend(m_path);
  if (fd < 0) return 0;
  const std::string whole = line + "\n";
  // One write with O_APPEND places the whole line at the end of the file atomically for
  // local files; a short write (a full disk) loses the rest of the line.
  const ssize_t written =
      platform::posix::RetryOnEintr([&] { return ::write(fd, whole.data(), whole.size()); });
  const bool closed = ::close(fd) == 0;
  return written == static_cast<ssize_t>(whole.size()) && closed ? 1 : 0;
}

void CLogFile::Close() { CMutexLock lock(m_mutex); }
