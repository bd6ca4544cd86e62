#pragma once
// A TCP client with a receive buffer and line-oriented replies, traced to a log file: the
// base of the SMTP client (and of the mail-box client of the e-mail gateway).
// Waits are bounded: a reply must be complete within the overall time-out and data must keep
// coming within the data time-out; each write must be taken within the write time-out. The
// defaults are the system's (300 s, 30 s, 30 s; 30 s to connect); tests pass shorter ones.
// With a stop request, a stop ends every wait (connect, reply, write) at once with
// "socket operation stopped (Interrupted system call)".
// Every failure throws SocketException; socket failures carry the system's reason, e.g.
// "connection to host failed (Connection refused)" (the Windows design showed the Windows
// Sockets number there); time-outs carry none.
// One thread at a time uses an object; the stop may be requested from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sockets/TcpSocket.h"

class CLogFile;

namespace kelvor {

struct SocketTimeouts {
  uint32_t connectMs = 30000;
  uint32_t overallMs = 300000;
  uint32_t dataMs = 30000;
  uint32_t writeMs = 30000;
};

class Socket {
 public:
  // stop (not owned, may be null) must outlive the object.
  explicit Socket(SocketTimeouts timeouts = {}, const platform::sync::StopRequest* stop = nullptr);
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves host (a dotted address or a name) and connects.
  void Connect(const std::string& host, int port);
  virtual void Disconnect();
  // The next reply up to and including terminator; what follows it stays buffered.
  virtual std::string Response(const std::string& terminator);
  virtual void Write(const std::string& text, size_t offset, size_t count);
  virtual void Write(const std::string& text);
  // Exactly count bytes: the buffered text first, then received data, under the overall and
  // data time-outs of a reply.
  std::string ReadBytes(size_t count);

  // 1 after construction; 2 adds the detailed receive and write lines.
  void SetTraceLevel(int level) { m_traceLevel = level; }
  void SetLog(CLogFile* log) { m_log = log; }

 protected:
  // Traces "TR: Exception (<text> (<error>))" and throws SocketException with that text.
  [[noreturn]] void ThrowSocketError(const std::string& text, int error);
  // Writes text but traces "TX: " + shown instead (a command that carries a secret).
  void WriteShowing(const std::string& text, const std::string& shown);
  void Trace(const std::string& line) const;
  void TraceDetail(const std::string& line) const;  // trace level 2 only
  // The host name of the local end of the connection, or its numeric address.
  std::string LocalName() const { return m_socket.LocalName(); }
  bool StopRequested() const { return m_socket.StopRequested(); }

  CLogFile* m_log = nullptr;

 private:
  std::string TakeReply(size_t end);
  void Send(const std::string& text, size_t offset, size_t count);
  void ThrowIfStopped();

  int m_traceLevel = 1;
  SocketTimeouts m_timeouts;
  platform::sockets::TcpSocket m_socket;
  std::string m_buffer;
};

}  // namespace kelvor
