/*
 * Turns a local address into one non-blocking listening descriptor and hands out its connections.
 * Listen builds the address, then creates, sets up and binds the socket, and stores the descriptor
 * in m_fd only when every step has succeeded. Accept tries to take a connection first and goes
 * into WaitFor only when none is queued. Close leaves m_fd at -1, the state that LocalPort and
 * Accept test for.
 */
#include "platform/sockets/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/RetryOnEintr.h"
#include "platform/sockets/Wait_linux.h"

namespace platform::sockets {

TcpListener::~TcpListener() { Close(); }

int TcpListener::Listen(const std::string& address, uint16_t port, int backlog) {
  Close();
  sockaddr_storage local{};
  socklen_t length = 0;
  int family = AF_INET6;
  if (address.empty()) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&local);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(port);
    length = sizeof *a6;
  } else if (auto* a4 = reinterpret_cast<sockaddr_in*>(&local);
             inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
    family = AF_INET;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    length = sizeof *a4;
  } else {
    // The failed IPv4 attempt used the same storage in another layout, so it is cleared before the
    // IPv6 fields are filled in.
    local = {};
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) return WSAEADDRNOTAVAIL;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    length = sizeof *a6;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && address.empty()) {
    // A machine without IPv6: every IPv4 address.
    family = AF_INET;
    local = {};
    auto* a4 = reinterpret_cast<sockaddr_in*>(&local);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(port);
    length = sizeof *a4;
    fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return WsaFromErrno(errno);
  int on = 1;
  // Both options must be set before bind, which already acts on them.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6 && address.empty()) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || listen(fd, backlog) != 0) {
    // Taken before close, which may change errno.
    int error = WsaFromErrno(errno);
    close(fd);
    return error;
  }
  m_fd = fd;
  return 0;
}

uint16_t TcpListener::LocalPort() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // The system is asked because after port 0 only it knows the number; 0 means not listening.
  if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

int TcpListener::Accept(TcpSocket& accepted, uint32_t timeoutMs) {
  accepted.Close();
  if (m_fd < 0) return WSAENOTCONN;
  for (;;) {
    // The descriptor is non-blocking, so an empty queue gives EAGAIN here instead of blocking past
    // the time-out. A connection already queued is taken even with timeoutMs 0.
    int fd = posix::RetryOnEintr(
        [&] { return accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (fd >= 0) {
      accepted.m_fd = fd;
      return 0;
    }
    // A connection that was reset before it was taken is not the listener's failure.
    if (errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return WsaFromErrno(errno);
    switch (WaitFor(m_fd, POLLIN, timeoutMs, m_stop)) {
      case Wait::Stopped:
        return WSAEINTR;
      case Wait::TimedOut:
        return WSAETIMEDOUT;
      case Wait::Ready:
        // Leaves only the switch; the loop then tries accept4 again, as readiness is no promise
        // that the connection is still there.
        break;
    }
  }
}

void TcpListener::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

}  // namespace platform::sockets
