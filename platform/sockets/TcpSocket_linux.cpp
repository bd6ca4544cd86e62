/*
 * Wraps a non-blocking TCP descriptor and translates the system's errors into Windows Sockets
 * numbers. Resolve fills a list of endpoints, Connect goes through it until one answers, and Send
 * and Receive then move whatever is possible at once. When they answer WSAEWOULDBLOCK the caller
 * uses WaitWritable or WaitReadable and tries again. Connect and both waits go through WaitFor,
 * which polls the socket together with the descriptor of the stop request.
 */
#include "platform/sockets/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/posix/RetryOnEintr.h"
#include "platform/sockets/Wait_linux.h"

namespace platform::sockets {

// The one mapping of errno to Windows Sockets numbers.
int WsaFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EACCES:
      return WSAEACCES;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EAGAIN:
    case EINPROGRESS:
      return WSAEWOULDBLOCK;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case ENOTCONN:
      return WSAENOTCONN;
    case EPIPE:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    default:
      // Keeps an unlisted errno recoverable: EBADF (9) becomes 10009, and ErrorText subtracts
      // 10000 to get 9 back.
      return 10000 + error;
  }
}

namespace {

int WsaFromResolver(int error) {
  switch (error) {
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_NODATA:
      return WSANO_DATA;
    default:
      return WSAHOST_NOT_FOUND;
  }
}

}  // namespace

// poll, with EINTR retried against the same deadline; also ends when stop is requested.
Wait WaitFor(int fd, short events, uint32_t timeoutMs, const sync::StopRequest* stop) {
  // Fixed once, so that a wait interrupted by signals does not start its full time again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // poll ignores a negative descriptor, so without a stop request the second entry never fires.
  pollfd p[2] = {{fd, events, 0}, {stop ? stop->Descriptor() : -1, POLLIN, 0}};
  int r = posix::RetryOnEintr([&] {
    // Rounded up, because rounding down would let poll return just before the deadline: 0.4 ms
    // left becomes 1, not 0. A deadline already passed gives 0, a single test without waiting.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return poll(p, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
  });
  // The stop wins when both are ready. Ready also covers POLLERR and POLLHUP, which poll reports
  // unasked; the caller's next socket call then finds the actual error.
  if (r > 0) return p[1].revents & POLLIN ? Wait::Stopped : Wait::Ready;
  return Wait::TimedOut;
}

std::string ErrorText(int error) {
  switch (error) {
    case 0:
      return std::string();
    case WSAHOST_NOT_FOUND:
      return gai_strerror(EAI_NONAME);
    case WSATRY_AGAIN:
      return gai_strerror(EAI_AGAIN);
    case WSANO_RECOVERY:
      return gai_strerror(EAI_FAIL);
    case WSANO_DATA:
      return gai_strerror(EAI_NODATA);
    default:
      break;
  }
  // The errno each number stands for: the first that WsaFromErrno maps to it.
  static constexpr int kErrnos[] = {
      EINTR,         EACCES,   EADDRINUSE,  EAGAIN,       EMSGSIZE,     EAFNOSUPPORT,
      EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, ECONNABORTED, ECONNRESET,   ENOBUFS,
      ENOTCONN,      EPIPE,    ETIMEDOUT,   ECONNREFUSED, EHOSTUNREACH, EMFILE};
  // A first guess that holds for numbers made by the default case of WsaFromErrno. The loop
  // corrects the others: 10061 gives 61 here, which is a different errno on Linux, and is replaced
  // by ECONNREFUSED.
  int code = error > 10000 ? error - 10000 : error;
  for (int e : kErrnos)
    if (WsaFromErrno(e) == error) code = e;
  char buffer[256];
  // This form of strerror_r returns the text and may leave buffer unused, so the result is what
  // counts.
  return strerror_r(code, buffer, sizeof buffer);
}

bool IsDottedAddress(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

int Resolve(const std::string& host, uint16_t port, std::vector<Endpoint>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once per type, and Connect would
  // try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // For EAI_SYSTEM the real cause is in errno. No list was allocated on failure, so there is
  // nothing to free.
  if (rc != 0) return rc == EAI_SYSTEM ? WsaFromErrno(errno) : WsaFromResolver(rc);
  for (addrinfo* a = list; a; a = a->ai_next) {
    Endpoint e;
    if (a->ai_addrlen > e.address.size()) continue;
    std::memcpy(e.address.data(), a->ai_addr, a->ai_addrlen);
    e.length = a->ai_addrlen;
    out.push_back(e);
  }
  freeaddrinfo(list);
  return out.empty() ? WSANO_DATA : 0;
}

TcpSocket::~TcpSocket() { Close(); }

int TcpSocket::Connect(const std::vector<Endpoint>& endpoints, uint32_t timeoutMs,
                       bool& socketFailed) {
  Close();
  socketFailed = false;
  // Tested up front, since a connect that finishes at once never reaches WaitFor.
  if (StopRequested()) return WSAEINTR;
  // The answer for an empty endpoint list; otherwise the failure of the last endpoint tried
  // replaces it.
  int error = WSAEADDRNOTAVAIL;
  for (const Endpoint& e : endpoints) {
    auto* address = reinterpret_cast<const sockaddr*>(e.address.data());
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      socketFailed = true;
      error = WsaFromErrno(errno);
      continue;
    }
    // Cleared again so that the flag describes the same endpoint as the returned error, not an
    // earlier one.
    socketFailed = false;
    int rc = connect(fd, address, e.length);
    int connectError = rc == 0 ? 0 : errno;
    if (connectError == EINPROGRESS) {
      // Assumed until the wait shows otherwise: Wait::TimedOut leaves it in place, and Wait::Ready
      // overwrites it with SO_ERROR. Each endpoint gets the full timeoutMs, so two silent ones at
      // 5000 ms take about 10 seconds.
      connectError = ETIMEDOUT;
      Wait wait = WaitFor(fd, POLLOUT, timeoutMs, m_stop);
      if (wait == Wait::Stopped) {
        close(fd);
        return WSAEINTR;
      }
      if (wait == Wait::Ready) {
        socklen_t len = sizeof connectError;
        // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for
        // connected.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &connectError, &len);
      }
    }
    if (connectError == 0) {
      m_fd = fd;
      return 0;
    }
    error = WsaFromErrno(connectError);
    close(fd);
  }
  return error;
}

int TcpSocket::Send(const char* data, size_t size, size_t& sent) {
  sent = 0;
  if (m_fd < 0) return WSAENOTCONN;
  // MSG_NOSIGNAL turns the signal for a closed peer into EPIPE, returned as WSAESHUTDOWN. Fewer
  // than size bytes may be taken, so the caller must continue from sent.
  ssize_t n =
      posix::RetryOnEintr([&] { return send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (n < 0) return WsaFromErrno(errno);
  sent = static_cast<size_t>(n);
  return 0;
}

int TcpSocket::Receive(char* buffer, size_t size, size_t& received) {
  received = 0;
  if (m_fd < 0) return WSAENOTCONN;
  ssize_t n = posix::RetryOnEintr([&] { return recv(m_fd, buffer, size, MSG_DONTWAIT); });
  if (n < 0) return WsaFromErrno(errno);
  received = static_cast<size_t>(n);
  return 0;
}

bool TcpSocket::WaitReadable(uint32_t timeoutMs) {
  // A socket that is not open gives false at once, without using up the time.
  return m_fd >= 0 && WaitFor(m_fd, POLLIN, timeoutMs, m_stop) == Wait::Ready;
}

bool TcpSocket::WaitWritable(uint32_t timeoutMs) {
  return m_fd >= 0 && WaitFor(m_fd, POLLOUT, timeoutMs, m_stop) == Wait::Ready;
}

std::string TcpSocket::LocalName() const {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes a missing name an error; otherwise the numeric text would come back here and
  // miss the IPv6 brackets added below.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&local), len, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) == 0)
    return name;
  if (getnameinfo(reinterpret_cast<sockaddr*>(&local), len, name, sizeof name, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return {};
  return local.ss_family == AF_INET6 ? std::string("[IPv6:") + name + "]" : name;
}

std::string TcpSocket::PeerAddress() const {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (m_fd < 0 || getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char name[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, name, sizeof name, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return {};
  return name;
}

void TcpSocket::Close() {
  if (m_fd >= 0) close(m_fd);
  // Makes a second Close, such as the destructor's, harmless; the system may have given the old
  // number to another file by then.
  m_fd = -1;
}

}  // namespace platform::sockets
