#include "tools/testpeers/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/posix/RetryOnEintr.h"

namespace testpeers {

namespace {

int ListenOnLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

bool PeerConnection::Fill() {
  char chunk[4096];
  ssize_t n = platform::posix::RetryOnEintr([&] { return recv(m_fd, chunk, sizeof chunk, 0); });
  if (n <= 0) return false;
  m_buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string PeerConnection::ReadLine() {
  size_t end;
  while ((end = m_buffer.find('\n')) == std::string::npos) {
    if (!Fill()) {
      std::string rest;
      rest.swap(m_buffer);
      return rest;
    }
  }
  std::string line = m_buffer.substr(0, end + 1);
  m_buffer.erase(0, end + 1);
  return line;
}

std::string PeerConnection::ReadExact(size_t count) {
  while (m_buffer.size() < count && Fill()) {
  }
  std::string out = m_buffer.substr(0, count);
  m_buffer.erase(0, out.size());
  return out;
}

std::string PeerConnection::ReadHttpRequest() {
  size_t end;
  while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return {};
  }
  std::string head = m_buffer.substr(0, end + 4);
  m_buffer.erase(0, end + 4);
  size_t length = 0;
  for (std::string_view key : {"Content-Length: ", "content-length: "}) {
    size_t at = head.find(key);
    if (at != std::string::npos) length = std::stoul(head.substr(at + key.size()));
  }
  return head + ReadExact(length);
}

void PeerConnection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = platform::posix::RetryOnEintr(
        [&] { return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool PeerConnection::WaitForPeerClose(int milliseconds) {
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    int r = platform::posix::RetryOnEintr([&] { return poll(&p, 1, milliseconds); });
    if (r <= 0) return false;
    if (!Fill()) return true;
  }
}

void PeerConnection::Close() { shutdown(m_fd, SHUT_RDWR); }

void PeerConnection::WriteAndHangUp(std::string_view bytes) {
  // Corked, the bytes wait in the send queue, and the end of stream rides on their segment.
  int on = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  Write(bytes);
  shutdown(m_fd, SHUT_WR);
}

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
  m_listenFd = ListenOnLoopback(m_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  m_stopping = true;
  shutdown(m_listenFd, SHUT_RDWR);
  m_acceptThread.join();
  close(m_listenFd);
  {
    std::lock_guard lock(m_lock);
    for (int fd : m_connectionFds) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : m_threads) t.join();
  for (int fd : m_connectionFds) close(fd);
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    int fd = platform::posix::RetryOnEintr(
        [&] { return accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      return;
    }
    if (m_stopping) {
      close(fd);
      return;
    }
    ++m_accepted;
    std::lock_guard lock(m_lock);
    m_connectionFds.push_back(fd);
    m_threads.emplace_back([this, fd] {
      PeerConnection connection(fd);
      m_handler(connection);
      shutdown(fd, SHUT_RDWR);
    });
  }
}

uint16_t UnusedLoopbackPort() {
  uint16_t port = 0;
  close(ListenOnLoopback(port));
  return port;
}

int ConnectFromLoopback(int port, const std::string& source) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
      inet_pton(AF_INET, "127.0.0.1", &server.sin_addr) == 1 &&
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
    return fd;
  close(fd);
  return -1;
}

}  // namespace testpeers
