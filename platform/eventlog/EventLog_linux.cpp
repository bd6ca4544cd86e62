/*
 * Sends event records as datagrams to the log's Unix socket. Register takes the path from
 * SocketPath, connects a socket and hands it to an EventSource, whose Report builds a record and
 * sends it, waiting a limited time when the queue is full. Each open descriptor has one owning
 * source, and -1 marks a source that has given its own away. The path override is shared by the
 * process under a mutex; changing it affects later Register calls, not sources already open.
 */
#include "platform/eventlog/EventLog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/RetryOnEintr.h"

namespace platform::eventlog {
namespace {

std::mutex g_pathLock;
std::string g_socketPath;

constexpr int kFacilityDaemon = 3;
constexpr int kSendWaitMilliseconds = 2000;

int SeverityFor(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return 3;  // err
    case EVENTLOG_WARNING_TYPE:
      return 4;  // warning
    default:
      return 6;  // info: information, success and audit records
  }
}

std::string Timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[96];
  // gmtime_r gives UTC, hence the Z. Nanoseconds are cut to milliseconds and padded: 7000000
  // becomes ".007".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                now.tv_nsec / 1000000L);
  return text;
}

std::string HostName() {
  char name[256] = {};
  // The buffer is zeroed and its last byte held back, so a name cut by gethostname still ends in a
  // terminator. A lone "-" is RFC 5424's mark for an absent field.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "-";
  // Blanks must go from the host name as well, since a blank separates the header fields.
  return TagForSource(name);
}

}  // namespace

void SetSocketPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_pathLock);
  g_socketPath = path;
}

std::string SocketPath() {
  {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (!g_socketPath.empty()) return g_socketPath;
  }
  const char* env = std::getenv("VELUMO_EVENTLOG_SOCKET");
  if (env != nullptr && *env != '\0') return env;
  return "/dev/log";
}

std::string TagForSource(const std::string& source) {
  std::string tag;
  for (char c : source) {
    // Bytes of 0x80 and above fail one of the two tests whether char is signed or not, so UTF-8
    // letters are dropped.
    if (c > ' ' && c < 0x7F) tag += c;
    if (tag.size() == 48) break;
  }
  return tag.empty() ? "-" : tag;
}

std::optional<EventSource> EventSource::Register(const std::string& source) {
  const std::string path = SocketPath();
  sockaddr_un address{};
  // The path must fit with its terminator. A longer one is refused, since a shortened path could
  // name another socket.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const int rc = posix::RetryOnEintr(
      [&] { return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  if (rc != 0) {
    // No EventSource owns the descriptor yet, so it has to be closed here.
    close(fd);
    return std::nullopt;
  }
  return EventSource(fd, TagForSource(source));
}

EventSource::EventSource(EventSource&& other) noexcept
    : m_fd(other.m_fd), m_tag(std::move(other.m_tag)) {
  // Without this both destructors would close the same descriptor, which by then might belong to
  // something else.
  other.m_fd = -1;
}

EventSource& EventSource::operator=(EventSource&& other) noexcept {
  // Moving a source onto itself would otherwise close the descriptor it is about to keep.
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    m_tag = std::move(other.m_tag);
    other.m_fd = -1;
  }
  return *this;
}

EventSource::~EventSource() {
  if (m_fd >= 0) close(m_fd);
}

bool EventSource::Report(WORD type, const std::string& text) {
  if (m_fd < 0) return false;
  // Facility times 8 plus severity: an error gives 27, a warning 28, information 30.
  const int pri = kFacilityDaemon * 8 + SeverityFor(type);
  std::string record = "<" + std::to_string(pri) + ">1 " + Timestamp() + " " + HostName() + " " +
                       m_tag + " " + std::to_string(getpid()) + " - - " + text;
  // A log daemon that falls behind (its queue holds only a few datagrams) must not stall the
  // reporting thread for ever: wait a bounded time for room, then drop the record.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t sent = posix::RetryOnEintr(
        [&] { return send(m_fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent >= 0) return sent == static_cast<ssize_t>(record.size());
    // A full queue is the one failure worth waiting for; others, such as a log daemon that has
    // gone, end the report at once.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd room{m_fd, POLLOUT, 0};
    const int ready = posix::RetryOnEintr([&] { return poll(&room, 1, kSendWaitMilliseconds); });
    // poll gives 0 when the time ran out and a negative number on failure; both drop the record.
    if (ready <= 0) return false;
  }
  return false;
}

}  // namespace platform::eventlog
