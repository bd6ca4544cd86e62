#include "platform/sockets/TcpSocket.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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

// poll, with EINTR retried against the same deadline.
WaitResult WaitFor(int fd, short events, uint32_t timeoutMs, const StopSignal* stop) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p[2] = {{fd, events, 0}, {stop ? StopFd(*stop) : -1, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (r > 0) return p[1].revents ? WaitResult::kStopped : WaitResult::kReady;
    if (r == 0 || errno != EINTR) return WaitResult::kTimeout;
  }
}

int StopFd(const StopSignal& stop) { return stop.m_fd; }

StopSignal::StopSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (m_fd >= 0) close(m_fd);
}

void StopSignal::Set() { (void)eventfd_write(m_fd, 1); }

void StopSignal::Reset() {
  eventfd_t value;
  (void)eventfd_read(m_fd, &value);
}

bool StopSignal::IsSet() const {
  pollfd p{m_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool IsDottedAddress(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

int Resolve(const std::string& host, uint16_t port, std::vector<Endpoint>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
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
  int error = WSAEADDRNOTAVAIL;
  for (const Endpoint& e : endpoints) {
    auto* address = reinterpret_cast<const sockaddr*>(e.address.data());
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      socketFailed = true;
      error = WsaFromErrno(errno);
      continue;
    }
    socketFailed = false;
    int rc = connect(fd, address, e.length);
    int connectError = rc == 0 ? 0 : errno;
    if (connectError == EINPROGRESS) {
      connectError = ETIMEDOUT;
      WaitResult waited = WaitFor(fd, POLLOUT, timeoutMs, m_stop);
      if (waited == WaitResult::kStopped) {
        close(fd);
        return WSAEINTR;
      }
      if (waited == WaitResult::kReady) {
        socklen_t len = sizeof connectError;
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
  for (;;) {
    ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return WsaFromErrno(errno);
  }
}

int TcpSocket::Receive(char* buffer, size_t size, size_t& received) {
  received = 0;
  if (m_fd < 0) return WSAENOTCONN;
  for (;;) {
    ssize_t n = recv(m_fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) {
      received = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return WsaFromErrno(errno);
  }
}

bool TcpSocket::WaitReadable(uint32_t timeoutMs) {
  return m_fd >= 0 && WaitFor(m_fd, POLLIN, timeoutMs, m_stop) == WaitResult::kReady;
}

bool TcpSocket::WaitWritable(uint32_t timeoutMs) {
  return m_fd >= 0 && WaitFor(m_fd, POLLOUT, timeoutMs, m_stop) == WaitResult::kReady;
}

std::string TcpSocket::LocalName() const {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  char name[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&local), len, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) == 0)
    return name;
  if (getnameinfo(reinterpret_cast<sockaddr*>(&local), len, name, sizeof name, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return {};
  return local.ss_family == AF_INET6 ? std::string("[IPv6:") + name + "]" : name;
}

void TcpSocket::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

}  // namespace platform::sockets
