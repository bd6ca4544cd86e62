/*
 * Drives a non-blocking TCP socket so that reads and writes behave like blocking calls with time
 * limits. The receive and send loops share one pattern: try the operation, and when the socket
 * would block, check the deadlines, sleep until the socket is ready or the nearest deadline
 * passes, and try again. Received bytes gather in m_buffer, from which replies are cut at their
 * terminator, so bytes that arrive beyond one reply serve the next read. Connect and each
 * completed send start a new exchange, whose deadline the later reads share.
 */
#include "foundation/net/kelvor/Socket.h"

#include <vector>

#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/CTickCountTime.h"

namespace kelvor {

namespace {

constexpr size_t kReceiveSize = 10000;

CTickCountTime Deadline(uint32_t milliseconds) {
  return CTickCountTime::Now().AddMilliseconds(milliseconds);
}

bool Passed(const CTickCountTime& deadline) { return CTickCountTime::Now().IsLaterThan(deadline); }

// Milliseconds until the deadline, 0 when it has passed.
uint32_t Left(const CTickCountTime& deadline) {
  // The clock is read before the check on purpose. A deadline that has not passed at the later
  // check cannot lie before this reading, so the unsigned subtraction does not wrap round to a
  // huge wait.
  uint32_t now = CTickCountTime::Now().Ticks();
  return Passed(deadline) ? 0 : deadline.Ticks() - now;
}

}  // namespace

Socket::Socket(SocketTimeouts timeouts, const platform::sync::StopRequest* stop)
    : m_timeouts(timeouts) {
  m_socket.SetStopRequest(stop);
  StartExchange();
}

void Socket::StartExchange() {
  m_exchangeDeadline = Deadline(m_timeouts.overallMs);
  m_silenceAllowed = false;
}

// Call this after the write, not before: Send ends with StartExchange, which sets the ordinary
// deadline again and clears the flag.
void Socket::AwaitReplyWithin(uint32_t ms) {
  m_exchangeDeadline = Deadline(ms);
  m_silenceAllowed = true;
}

// Evaluated anew after each chunk. Ordinarily that moves the limit to dataMs from now; while
// silence is allowed it gives the fixed exchange deadline, so arriving data does not extend the
// wait.
CTickCountTime Socket::DataDeadline() const {
  return m_silenceAllowed ? m_exchangeDeadline : Deadline(m_timeouts.dataMs);
}

// The qualified name makes plain that this class's own Disconnect runs: a derived part is already
// destroyed here, so its override cannot be reached.
Socket::~Socket() { Socket::Disconnect(); }

void Socket::Trace(const std::string& line) const { CLogFile::Write(m_log, line); }

void Socket::TraceDetail(const std::string& line) const {
  if (m_traceLevel >= 2) Trace(line);
}

void Socket::ThrowSocketError(const std::string& text, int error) {
  // The system's reason, for the person who reads it; a time-out needs none.
  const bool reasonless = error == 0 || error == platform::sockets::WSAEWOULDBLOCK;
  std::string full = reasonless ? text : text + " (" + platform::sockets::ErrorText(error) + ")";
  Trace("TR: Exception (" + full + ")");
  throw SocketException(full);
}

void Socket::ClosedByPeer() {
  // Closed before the throw, so a caller that catches the exception finds IsSocketOpen false.
  m_socket.Close();
  ThrowSocketError("no response from server (the server closed the connection)", 0);
}

bool Socket::PeerHasClosed() {
  std::vector<char> chunk(kReceiveSize);
  size_t taken = 0;
  // Reads until the socket has nothing more to give, because the end of the stream shows only
  // after the pending data. A socket that is already closed skips the loop and counts as closed.
  while (m_socket.IsOpen()) {
    size_t received = 0;
    int error = m_socket.Receive(chunk.data(), chunk.size(), received);
    if (error == platform::sockets::WSAEWOULDBLOCK) return false;
    if (error != 0 || received == 0) {  // reset, or end of stream
      m_socket.Close();
      break;
    }
    // A peer that keeps sending has not closed; what is kept is bounded like a reply.
    taken += received;
    if (taken > kMaxReplyLine) return false;
    m_buffer.append(chunk.data(), received);
  }
  return true;
}

void Socket::ThrowIfStopped() {
  if (StopRequested()) ThrowSocketError("socket operation stopped", platform::sockets::WSAEINTR);
}

void Socket::Connect(const std::string& host, int port) {
  Trace("TR: Socket::Connect Entry (Addr=" + host + ",Port=" + std::to_string(port) + ")");
  ThrowIfStopped();
  if (!platform::sockets::IsDottedAddress(host)) Trace("TR: Calling gethostbyname");
  std::vector<platform::sockets::Endpoint> endpoints;
  if (int error = platform::sockets::Resolve(host, static_cast<uint16_t>(port), endpoints))
    ThrowSocketError("invalid server", error);
  Trace("TR: Calling connect");
  bool socketFailed = false;
  int error = m_socket.Connect(endpoints, m_timeouts.connectMs, socketFailed);
  // An interrupted connect is reported as a stop only if one was really requested; otherwise it
  // falls through and is reported as a failed connection.
  if (error == platform::sockets::WSAEINTR) ThrowIfStopped();
  if (error != 0)
    ThrowSocketError(socketFailed ? "socket invalid" : "connection to host failed", error);
  // Bytes left from an earlier connection must not be taken for this server's first reply. The
  // exchange starts only now, so the time spent connecting does not count against that reply.
  m_buffer.clear();
  StartExchange();
  Trace("TR: Socket::Connect Exit");
}

void Socket::Disconnect() {
  Trace("TR: Socket::Disconnect Entry");
  m_socket.Close();
  Trace("TR: Socket::Disconnect Exit");
}

// end is a length that includes the terminator, so the bytes after it become the start of the
// buffer.
std::string Socket::TakeReply(size_t end) {
  std::string reply = m_buffer.substr(0, end);
  m_buffer.erase(0, end);
  Trace("RX: " + reply);
  return reply;
}

void Socket::DropConnection(const std::string& text) {
  Trace("TR: Exception (" + text + ")");
  m_socket.Close();
  m_buffer.clear();
  throw SocketException(text);
}

std::string Socket::Response(const std::string& terminator) {
  if (std::optional<std::string> reply = ReplyWithin(terminator, kMaxReplyLine)) return *reply;
  DropConnection("reply line longer than " + std::to_string(kMaxReplyLine) + " bytes");
}

std::optional<std::string> Socket::ReplyWithin(const std::string& terminator, size_t limit) {
  TraceDetail("TR: Socket::Response Entry");
  // The reply ends at `at`: taken when it fits, refused when it does not.
  auto within = [&](size_t at) -> std::optional<std::string> {
    // With a limit of 8192 and a two-byte terminator, a terminator found at 8190 fits exactly,
    // while one at 8191 makes 8193 bytes and is refused. A refused reply is left in the buffer.
    if (at + terminator.size() > limit) return std::nullopt;
    return TakeReply(at + terminator.size());
  };
  if (size_t at = m_buffer.find(terminator); at != std::string::npos) {
    TraceDetail("TR: Socket::Response Exit (Response returned from buffer)");
    return within(at);
  }
  // With this many bytes and no terminator among them, the complete reply must exceed the limit,
  // so there is no point in receiving more.
  if (m_buffer.size() >= limit) return std::nullopt;
  const CTickCountTime& overall = m_exchangeDeadline;
  CTickCountTime data = DataDeadline();
  std::vector<char> chunk(kReceiveSize);
  for (;;) {
    ThrowIfStopped();
    TraceDetail("TR: Calling recv");
    size_t received = 0;
    int error = m_socket.Receive(chunk.data(), chunk.size(), received);
    if (error != 0) {
      TraceDetail("TR: revc Returned with error (RetVal=-1, WSAGetLastError=" +
                  std::to_string(error) + ")");
      if (error != platform::sockets::WSAEWOULDBLOCK) ThrowSocketError("socket read failed", error);
      // Checked before the data deadline: after AwaitReplyWithin both are the same moment, and the
      // overall time-out is then the one reported.
      if (Passed(overall)) ThrowSocketError("socket read failed (Overall Timeout)", error);
      if (Passed(data)) ThrowSocketError("no response from server (Data Timeout)", 0);
      // Nothing yet: sleep until data arrives or the first deadline passes.
      m_socket.WaitReadable(std::min(Left(overall), Left(data)) + 1);
      continue;
    }
    // The peer closed its side: no more data can come, so it is said now instead of after
    // the data time-out, and the connection is done (no QUIT is sent on it).
    if (received == 0) ClosedByPeer();
    data = DataDeadline();
    TraceDetail("TR: revc Returned with data (Length=" + std::to_string(received) + ")");
    // Taken before the append, so that a terminator split between two chunks is found without
    // searching old bytes again. With 10 bytes buffered and a two-byte terminator the search
    // starts at 9, the last old byte.
    size_t searchFrom =
        m_buffer.size() >= terminator.size() ? m_buffer.size() - terminator.size() + 1 : 0;
    m_buffer.append(chunk.data(), received);
    if (size_t at = m_buffer.find(terminator, searchFrom); at != std::string::npos)
      return within(at);
    // Without its end the reply is longer than what has come.
    if (m_buffer.size() >= limit) return std::nullopt;
    // Needed on this path too: a peer that sends steadily may never let the receive report
    // would-block, where the other check of this deadline stands.
    if (Passed(overall)) ThrowSocketError("no response from server (Overall Timeout)", 0);
    if (Passed(data)) ThrowSocketError("no response from server (Data Timeout)", 0);
  }
}

void Socket::Write(const std::string& text, size_t offset, size_t count) {
  TraceDetail("TR: Socket::Write Entry");
  Trace("TX: " + text);
  Send(text, offset, count, m_timeouts.writeMs, false);
}

void Socket::WriteBlocks(const std::string& text, uint32_t blockMs) {
  TraceDetail("TR: Socket::Write Entry");
  Trace("TX: " + text);
  Send(text, 0, text.size(), blockMs, true);
}

void Socket::WriteShowing(const std::string& text, const std::string& shown) {
  TraceDetail("TR: Socket::Write Entry");
  Trace("TX: " + shown);
  Send(text, 0, text.size(), m_timeouts.writeMs, false);
}

void Socket::Send(const std::string& text, size_t offset, size_t count, uint32_t waitMs,
                  bool perBlock) {
  CTickCountTime deadline = Deadline(waitMs);
  // The range is cut at the end of the text: for 10 bytes, offset 4 and count 20 send the last 6.
  // An offset at or past the end sends nothing, yet still starts an exchange.
  size_t end = std::min(text.size(), offset + count);
  while (offset < end) {
    ThrowIfStopped();
    size_t sent = 0;
    int error = m_socket.Send(text.data() + offset, end - offset, sent);
    if (error == 0) {
      // The system may take only part of the text; the next turn goes on from the first byte not
      // taken.
      offset += sent;
      if (perBlock) deadline = Deadline(waitMs);
      continue;
    }
    if (error != platform::sockets::WSAEWOULDBLOCK) ThrowSocketError("socket write failed", error);
    if (Passed(deadline))
      ThrowSocketError("Socket::Write - no response from server (Overall Timeout)", error);
    m_socket.WaitWritable(Left(deadline) + 1);
  }
  // The reply to what was written is due from now.
  StartExchange();
  TraceDetail("TR: Socket::Write Exit");
}

// Goes through the virtual three-argument overload, so a derived class that overrides that one
// sees these writes as well.
void Socket::Write(const std::string& text) { Write(text, 0, text.size()); }

std::string Socket::ReadBytes(size_t count) {
  Trace("TR: Socket::ReadBytes Entry (" + std::to_string(count) + ")");
  size_t fromBuffer = std::min(count, m_buffer.size());
  std::string bytes = m_buffer.substr(0, fromBuffer);
  m_buffer.erase(0, fromBuffer);
  const CTickCountTime& overall = m_exchangeDeadline;
  CTickCountTime data = DataDeadline();
  std::vector<char> chunk(kReceiveSize);
  while (bytes.size() < count) {
    ThrowIfStopped();
    size_t received = 0;
    // Asks for no more than is still missing, since bytes beyond count would belong to the next
    // reply and these do not pass through m_buffer. With count 25000 and 3000 buffered, the
    // requests are for at most 10000, 10000 and 2000 bytes if each is filled.
    int error =
        m_socket.Receive(chunk.data(), std::min(chunk.size(), count - bytes.size()), received);
    if (error != 0) {
      if (error != platform::sockets::WSAEWOULDBLOCK) ThrowSocketError("socket read failed", error);
      if (Passed(overall)) ThrowSocketError("socket read failed (Overall Timeout)", error);
      if (Passed(data)) ThrowSocketError("no response from server (Data Timeout)", 0);
      // The extra millisecond carries the wake-up past the deadline; without it the last wait
      // could be 0 and the loop would spin until the clock moved on.
      uint32_t wait = std::min(Left(overall), Left(data)) + 1;
      m_socket.WaitReadable(wait);
      continue;
    }
    // The peer closed its side before the count was complete.
    if (received == 0) ClosedByPeer();
    bytes.append(chunk.data(), received);
    data = DataDeadline();
    // Applies only while bytes are missing: a count completed by this chunk is returned even if
    // the deadline has just passed.
    if (bytes.size() < count && Passed(overall))
      ThrowSocketError("no response from server (Overall Timeout)", 0);
  }
  Trace("TR: Socket::ReadBytes Exit");
  return bytes;
}

}  // namespace kelvor
