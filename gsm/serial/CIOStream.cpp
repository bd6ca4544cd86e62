#include "gsm/serial/CIOStream.h"

#include <algorithm>

#include "foundation/log/CLogFile.h"
#include "platform/sync/TickCount.h"

namespace {

constexpr int kNoLimit = 0x7FFFFFF;
constexpr int kResponsePiece = 20;

// Elapsed milliseconds as an unsigned difference, so that the counter's wrap does no harm.
uint32_t Since(uint32_t start) { return platform::sync::GetTickCount() - start; }

// How long a read may wait for input before a wait of `timeout` ms that began at `start` has
// timed out (elapsed strictly greater than the time-out).
DWORD Remaining(uint32_t start, DWORD timeout) {
  uint64_t left = uint64_t{timeout} + 1 - std::min<uint64_t>(Since(start), uint64_t{timeout} + 1);
  return static_cast<DWORD>(std::min<uint64_t>(left, 1u << 30));
}

}  // namespace

CIOStream::CIOStream(const gsm::serial::GsmTiming& timing, platform::serial::FaultHooks hooks)
    : m_port(timing, std::move(hooks)) {}

CIOStream::~CIOStream() = default;

void CIOStream::Open(const std::string& portName, const std::string& commSettings) {
  m_port.Open(portName, commSettings);
}

void CIOStream::Close() { m_port.Close(); }

bool CIOStream::IsOpen() const { return m_port.IsOpen(); }

void CIOStream::Write(const std::string& text) { m_port.Write(text); }

bool CIOStream::ReadBytes(int count, DWORD timeout, std::string& out) {
  uint32_t start = platform::sync::GetTickCount();
  if (count <= 0) count = kNoLimit;
  for (;;) {
    // Enough buffered wins even after the time-out.
    if (m_buffer.size() >= static_cast<size_t>(count)) {
      out = m_buffer.substr(0, static_cast<size_t>(count));
      m_buffer.erase(0, static_cast<size_t>(count));
      return false;
    }
    if (Since(start) > timeout) {
      out.swap(m_buffer);
      m_buffer.clear();
      return true;
    }
    // What is missing, as soon as any of it is there.
    std::string piece;
    m_port.ReadAvailable(piece, count - static_cast<int>(m_buffer.size()),
                         Remaining(start, timeout));
    m_buffer += piece;
  }
}

bool CIOStream::WaitForResponse(const std::vector<std::string>& expected, DWORD timeout,
                                bool abortable, std::string& out, int& index) {
  return WaitForResponse(expected, timeout, abortable, out, index, {});
}

bool CIOStream::WaitForResponse(const std::vector<std::string>& expected, DWORD timeout,
                                bool abortable, std::string& out, int& index,
                                const std::function<bool(const std::string&)>& failed) {
  uint32_t start = platform::sync::GetTickCount();
  index = -1;
  for (;;) {
    size_t matchEnd = std::string::npos;
    for (size_t i = 0; i < expected.size(); ++i) {
      size_t at = m_buffer.find(expected[i]);
      if (at != std::string::npos) {
        index = static_cast<int>(i);
        matchEnd = at + expected[i].size();
        break;
      }
    }
    bool timedOut = Since(start) > timeout || (failed && failed(m_buffer));
    bool aborted = abortable && WaitForAbort(0);
    if (aborted) Trace("TR: Aborting Command Response Wait");
    if (matchEnd != std::string::npos) {
      out = m_buffer.substr(0, matchEnd);
      m_buffer.erase(0, matchEnd);
      return false;
    }
    if (timedOut) {
      out.swap(m_buffer);
      m_buffer.clear();
      return true;
    }
    // After an abort only what is there; else wait for input until the time-out (an abort
    // request ends the wait at once).
    std::string piece;
    m_port.ReadAvailable(piece, kResponsePiece, aborted ? 0 : Remaining(start, timeout));
    m_buffer += piece;
    if (aborted) {
      out.swap(m_buffer);
      m_buffer.clear();
      return true;
    }
  }
}

void CIOStream::Purge() {
  m_buffer.clear();
  m_port.Purge();
}

void CIOStream::SetHardwareControls(bool dtr, bool rts) { m_port.SetHardwareControls(dtr, rts); }

void CIOStream::SetLogFile(CLogFile* log) {
  m_log = log;
  m_port.SetLogFile(log);
}

void CIOStream::AsynchronousAbortRequest(bool abort) {
  if (abort) {
    // From another thread: the log guards its own writes; the port only gets a wake-up.
    (void)CLogFile::Write(m_log.load(), "TR: AsynchronousAbortRequest received");
    m_abort.Set();
    m_port.CancelRead();
  } else {
    m_abort.Reset();
  }
}

bool CIOStream::WaitForAbort(DWORD timeout) { return m_abort.Wait(timeout) == WAIT_OBJECT_0; }

void CIOStream::SetSecret(const std::string& secret) { m_port.SetSecret(secret); }

std::string CIOStream::MaskSecret(const std::string& text) const { return m_port.MaskSecret(text); }

void CIOStream::Trace(const std::string& line) { (void)CLogFile::Write(m_log.load(), line); }
