#pragma once
// A TCP server on 127.0.0.1 with an ephemeral port, for tests. Every accepted connection runs
// the test's handler on a thread of its own; the destructor shuts every connection down and
// joins the threads. Reads block until data, end of stream or the server's destruction.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testpeers {

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : m_fd(fd) {}
  // Up to and including the next "\n"; what arrived before end of stream at the end; "" at
  // end of stream.
  std::string ReadLine();
  // A whole HTTP request: the head up to the empty line, then Content-Length bytes of body.
  // "" at end of stream.
  std::string ReadHttpRequest();
  std::string ReadExact(size_t count);
  void Write(std::string_view bytes);
  // True when the peer closed its side (a read returns end of stream) within the time.
  bool WaitForPeerClose(int milliseconds);
  void Close();
  // Writes bytes and closes the sending side, both in one segment: the client finds the end of
  // stream as soon as it has the bytes. Reads go on (what the client still sends).
  void WriteAndHangUp(std::string_view bytes);

 private:
  bool Fill();  // one receive into the buffer; false at end of stream or error
  int m_fd;
  std::string m_buffer;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(PeerConnection&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return m_port; }
  int AcceptedCount() const { return m_accepted.load(); }

 private:
  void AcceptLoop();
  Handler m_handler;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<int> m_accepted{0};
  std::atomic<bool> m_stopping{false};
  std::mutex m_lock;
  std::vector<int> m_connectionFds;
  std::vector<std::thread> m_threads;
  std::thread m_acceptThread;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
uint16_t UnusedLoopbackPort();

// A TCP socket connected to 127.0.0.1:`port` from the local address `source` (any of
// 127.0.0.0/8, so that a server sees clients of different addresses); -1 when it cannot be.
int ConnectFromLoopback(int port, const std::string& source);

}  // namespace testpeers
