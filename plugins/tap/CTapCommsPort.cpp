/*
 * Carries traced serial traffic over a comm handle that is attached from outside. Text read or
 * written is logged with the secret masked, and pending received text goes out ahead of the next
 * trace line. Failures differ by direction: Write, AttachHandle and ApplyCommsSettings throw,
 * while Read logs the failure and hands back what arrived. Write and ApplyCommsSettings need an
 * attached handle; Purge returns at once without one.
 */
#include "plugins/tap/CTapCommsPort.h"

#include <chrono>
#include <thread>

#include "foundation/errors/CGeneralException.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"

namespace plugins::tap {
namespace {

// Also a factor in the pause after a failed read, so a change of the buffer size changes that wait
// too.
constexpr uint32_t kMaxRead = 1000;

HRESULT Win32Code(DWORD error) { return error == 0 ? 0 : HRESULT_FROM_WIN32(error); }

// Adds a CR only when the output does not already end in one, so "a\r\n\r\nb" becomes "a\rb". No
// state passes between calls: a run split over two reads gives one CR in each.
std::string FoldLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool lineEnd = c == '\r' || c == '\n';
    if (lineEnd) {
      if (out.empty() || out.back() != '\r') out += '\r';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

CTapCommsPort::CTapCommsPort(const gsm::serial::GsmTiming& timing) : m_timing(timing) {}

CTapCommsPort::~CTapCommsPort() { Close(); }

// The handle is stored before its time-outs are set, so it is still attached when a refusal
// throws.
void CTapCommsPort::AttachHandle(platform::telephony::CommHandle handle, bool owns) {
  FlushReceived();
  m_handle = std::move(handle);
  m_owns = owns;
  if (!m_handle) return;
  const platform::serial::Timeouts timeouts{
      m_timing.readInterval, m_timing.readTotalMultiplier, m_timing.readTotalConstant,
      m_timing.writeTotalMultiplier, m_timing.writeTotalConstant};
  if (DWORD e = m_handle->SetTimeouts(timeouts); e != ERROR_SUCCESS) {
    throw CCommsException("Error setting up timeouts for Comms port", Win32Code(e));
  }
}

void CTapCommsPort::Close() {
  FlushReceived();
  if (m_handle && m_owns) m_handle->Close();
  m_handle.reset();
}

void CTapCommsPort::Write(const std::string& data) {
  Trace("TX: " + data);
  if (!m_handle)
    throw CCommsException("Write data failed", HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  uint32_t written = 0;
  const DWORD error = m_handle->Write(data.data(), static_cast<uint32_t>(data.size()), written);
  if (error != ERROR_SUCCESS) {
    Trace("ER: Error writing to Comms port");
    ClearCommError();
    throw CCommsException("Write data failed", Win32Code(error));
  }
  // A write that runs out of time reports no error, only a short count: 4 of 10 bytes written ends
  // here with E_FAIL.
  if (written < data.size()) {
    Trace("ER: Write data timeout on Comms port");
    ClearCommError();
    throw CCommsException("Write data timeout on Comms port", E_FAIL);
  }
}

void CTapCommsPort::Read(std::string& text) {
  text.clear();
  char buffer[kMaxRead];
  uint32_t got = 0;
  const DWORD error = m_handle ? m_handle->Read(buffer, kMaxRead, got) : ERROR_INVALID_HANDLE;
  std::string raw(buffer, got);
  // Text ends at the first NUL: "AB\0CD" is traced and returned as "AB".
  if (auto nul = raw.find('\0'); nul != std::string::npos) raw.erase(nul);
  if (!raw.empty()) {
    m_received += raw;
    FlushReceived();
  }
  text = FoldLineEnds(raw);
  if (error != ERROR_SUCCESS) {
    Trace("ER: Error reading from Comms port");
    ClearCommError();
    // A call that ended fails every read at once: take the time a silent read takes, so the
    // waits above run into their time-outs instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.readTotalMultiplier * kMaxRead +
                                                          m_timing.readTotalConstant));
  }
}

void CTapCommsPort::Purge() {
  if (!m_handle) return;
  std::string text;
  // Uses Read so that discarded input still shows in the trace; the first read that brings nothing
  // ends the loop.
  do {
    Read(text);
  } while (!text.empty());
  (void)m_handle->PurgeInput();
  ClearCommError();
}

// The failures keep the known texts of the design's port class, CCommsPort.
void CTapCommsPort::ApplyCommsSettings(const std::string& settings) {
  platform::serial::LineSettings line;
  // The current settings are fetched first because the text is applied to that structure. A
  // missing handle stops the chain before it is used and gives the same error.
  if (!m_handle || m_handle->GetLineSettings(line) != ERROR_SUCCESS ||
      !platform::serial::ApplySettingsText(settings, line)) {
    throw CCommsException("CCommsPort::ApplyCommsSettings - BuildCommDCB failed",
                          HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  }
  if (DWORD e = m_handle->SetLineSettings(line); e != ERROR_SUCCESS) {
    throw CCommsException("CCommsPort::ApplyCommsSettings - SetCommState failed", Win32Code(e));
  }
}

std::string CTapCommsPort::Mask(const std::string& text) const {
  return m_secret.empty() ? text : ReplaceAll(text, m_secret, "********");
}

void CTapCommsPort::ClearCommError() {
  if (!m_handle) return;
  uint32_t errors = 0;
  platform::serial::CommStatus status;
  if (m_handle->ClearError(errors, status) == ERROR_SUCCESS && errors != 0) {
    (void)CLogFile::Write(m_log,
                          "EX: Comms error occurred ( Errors: " + std::to_string(errors) + " )");
  }
}

void CTapCommsPort::FlushReceived() {
  if (m_received.empty()) return;
  const std::string line = "RX: " + m_received;
  m_received.clear();
  (void)CLogFile::Write(m_log, Mask(line));
}

void CTapCommsPort::Trace(const std::string& line) {
  FlushReceived();
  (void)CLogFile::Write(m_log, Mask(line));
}

}  // namespace plugins::tap
