#pragma once
// A TCP client socket in the terms of Windows Sockets: results are Windows Sockets error
// numbers (0 for success), sends and receives never block (waits are separate calls with a
// time-out), and a send to a closed peer never raises SIGPIPE.
// Differs from the 1.1 interface it replaces: names resolve to IPv4 and IPv6 addresses, and
// a connect tries each address in turn, each bounded by a time-out; and a stop request ends
// every wait at once (the blocking call interrupted: WSAEINTR, as a cancelled blocking call).
// One thread at a time uses an object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/StopRequest.h"

namespace platform::sockets {

constexpr int WSAEINTR = 10004;
constexpr int WSAEACCES = 10013;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAEMFILE = 10024;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct Endpoint {
  std::array<unsigned char, 128> address{};  // a socket address of the system
  uint32_t length = 0;
};

// What a Windows Sockets number of this layer means, in the system's words for a person to
// read ("Connection refused" for WSAECONNREFUSED); empty for 0.
std::string ErrorText(int error);

// True when host is a dotted IPv4 address (no name lookup is needed).
bool IsDottedAddress(const std::string& host);

// The addresses of host (a name or a numeric address), in the resolver's order.
[[nodiscard]] int Resolve(const std::string& host, uint16_t port, std::vector<Endpoint>& out);

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // Every later wait (connect, readable, writable) ends as soon as stop is requested; stop
  // (not owned, may be null) must outlive its use here.
  void SetStopRequest(const sync::StopRequest* stop) { m_stop = stop; }
  bool StopRequested() const { return m_stop && m_stop->IsRequested(); }
  // Connects to the first endpoint that accepts within timeoutMs. socketFailed tells a
  // failure to create the socket from a failure to connect.
  [[nodiscard]] int Connect(const std::vector<Endpoint>& endpoints, uint32_t timeoutMs,
                            bool& socketFailed);
  // Sends what the system takes now; WSAEWOULDBLOCK when it takes nothing.
  [[nodiscard]] int Send(const char* data, size_t size, size_t& sent);
  // Receives what has arrived; WSAEWOULDBLOCK when nothing has. 0 with received 0: the peer
  // closed its side.
  [[nodiscard]] int Receive(char* buffer, size_t size, size_t& received);
  // Waits until a receive or a send can make progress (or the peer closed); false when the
  // time passed or the stop was requested first.
  bool WaitReadable(uint32_t timeoutMs);
  bool WaitWritable(uint32_t timeoutMs);
  // The host name registered for the local address, or the numeric address when there is
  // none (IPv6 as "[IPv6:...]", the SMTP form).
  std::string LocalName() const;
  // The peer's numeric address ("192.0.2.1", "2001:db8::1"); "" when there is none.
  std::string PeerAddress() const;
  void Close();

 private:
  friend class TcpListener;
  int m_fd = -1;
  const sync::StopRequest* m_stop = nullptr;
};

}  // namespace platform::sockets
