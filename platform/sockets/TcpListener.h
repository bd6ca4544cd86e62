#pragma once
// A listening TCP socket in the terms of Windows Sockets (results are Windows Sockets error
// numbers, 0 for success): bind one local address (or every address), accept connections into
// TcpSocket objects. Accept waits with a time-out and ends early when a stop is requested.
// Accepted sockets are non-blocking like connected ones.
// Differs from the 1.1 interface: the address may be IPv4 or IPv6, and the address is reused
// at once after a restart (SO_REUSEADDR), as servers on this platform expect.
// One thread at a time uses an object; the stop may be requested from any thread.

#include <cstdint>
#include <string>

#include "platform/sockets/TcpSocket.h"

namespace platform::sockets {

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // address: a numeric IPv4 or IPv6 address, or "" for every address of the machine (IPv6
  // and IPv4 where the system allows both on one socket). port 0 takes a free port.
  [[nodiscard]] int Listen(const std::string& address, uint16_t port, int backlog);
  bool IsOpen() const { return m_fd >= 0; }
  // The port bound (the chosen one after port 0).
  uint16_t LocalPort() const;
  // A later Accept ends as soon as stop is requested; stop (not owned, may be null) must
  // outlive its use here.
  void SetStopRequest(const sync::StopRequest* stop) { m_stop = stop; }
  // 0 with `accepted` connected; WSAETIMEDOUT when none came in time, WSAEINTR when the stop
  // was requested.
  [[nodiscard]] int Accept(TcpSocket& accepted, uint32_t timeoutMs);
  void Close();

 private:
  int m_fd = -1;
  const sync::StopRequest* m_stop = nullptr;
};

}  // namespace platform::sockets
