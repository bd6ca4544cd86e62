#pragma once
// A TCP client with a receive buffer and line-oriented replies, traced to a log file: the
// base of the SMTP client (and of the mail-box client of the e-mail gateway).
// Waits are bounded: an exchange (a command, or the connect, and its whole reply, every line
// of a reply of several lines included) must be complete within the overall time-out, which
// starts when the command has been written and does not restart with each line or chunk;
// data must keep coming within the data time-out; each write must be taken within the write
// time-out. The defaults are the system's (300 s, 30 s, 30 s; 30 s to connect); tests pass
// shorter ones. A derived client may give one reply a wait of its own (AwaitReplyWithin) and
// its data a wait per block taken (WriteBlocks).
// Sizes are bounded too: a reply line longer than kMaxReplyLine fails with "reply line longer
// than 8192 bytes" and drops the connection, since what follows can no longer be told apart
// from the next reply; the buffer never holds much more than the longest line allowed.
// With a stop request, a stop ends every wait (connect, reply, write) at once with
// "socket operation stopped (Interrupted system call)".
// Every failure throws SocketException; socket failures carry the system's reason, e.g.
// "connection to host failed (Connection refused)" (the Windows design showed the Windows
// Sockets number there); time-outs carry none.
// One thread at a time uses an object; the stop may be requested from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/util/CTickCountTime.h"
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
  // A reply line with its line end: 16 times the 512 bytes that SMTP and POP3 allow.
  static constexpr size_t kMaxReplyLine = 8192;

  // stop (not owned, may be null) must outlive the object.
  explicit Socket(SocketTimeouts timeouts = {}, const platform::sync::StopRequest* stop = nullptr);
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves host (a dotted address or a name) and connects.
  void Connect(const std::string& host, int port);
  virtual void Disconnect();
  // The next reply up to and including terminator, at most kMaxReplyLine bytes; what follows
  // it stays buffered.
  virtual std::string Response(const std::string& terminator);
  virtual void Write(const std::string& text, size_t offset, size_t count);
  virtual void Write(const std::string& text);
  // Exactly count bytes: the buffered text first, then received data, under the overall time-out
  // of the current exchange and the data time-out.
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
  bool IsSocketOpen() const { return m_socket.IsOpen(); }
  // True when the connection is closed, or the peer has closed its side (or reset it): the
  // connection is then closed here. What the peer sent before stays buffered. Does not wait.
  bool PeerHasClosed();
  // The next reply up to and including terminator when it is at most limit bytes long; nullopt
  // when it is longer (what was received stays buffered). Time-outs and failures as Response.
  std::optional<std::string> ReplyWithin(const std::string& terminator, size_t limit);
  // The whole reply to what was just written (or to the connect) is due within ms from now,
  // however long the server is silent meanwhile: the overall and data time-outs do not apply
  // to it. The next write starts an ordinary exchange again.
  void AwaitReplyWithin(uint32_t ms);
  // Write, with a wait of blockMs for each part of the text that the system takes: the wait
  // starts again whenever some of it is taken.
  void WriteBlocks(const std::string& text, uint32_t blockMs);
  // For an answer over a limit: traces "TR: Exception (<text>)", closes the connection without
  // a goodbye, forgets the buffer and throws SocketException with text.
  [[noreturn]] void DropConnection(const std::string& text);

  CLogFile* m_log = nullptr;

 private:
  std::string TakeReply(size_t end);
  void StartExchange();
  // Sends within waitMs, a wait that starts again at each part taken when perBlock is set.
  void Send(const std::string& text, size_t offset, size_t count, uint32_t waitMs, bool perBlock);
  // When no data has come by then, the wait for it fails (the data time-out, or the
  // exchange's own deadline after AwaitReplyWithin).
  CTickCountTime DataDeadline() const;
  void ThrowIfStopped();
  // The peer closed its side: the connection is closed and SocketException thrown.
  [[noreturn]] void ClosedByPeer();

  int m_traceLevel = 1;
  SocketTimeouts m_timeouts;
  platform::sockets::TcpSocket m_socket;
  std::string m_buffer;
  CTickCountTime m_exchangeDeadline;  // the overall deadline of the current exchange
  bool m_silenceAllowed = false;      // the exchange's reply has a wait of its own
};

}  // namespace kelvor
