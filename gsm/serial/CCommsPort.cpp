/*
 * Runs the serial line to a GSM device: opens and configures it, writes, reads with bounded waits
 * and traces the traffic. Failures are thrown as CCommsException with an HRESULT; failed writes,
 * and failed reads other than a hang-up, go through ClearCommError first, which collects the
 * line's error flags. Received text passes through m_received into the log ahead of any later
 * trace line, and both routes mask the secret given to SetSecret.
 */
#include "gsm/serial/CCommsPort.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "gsm/serial/SecretMask.h"
#include "platform/serial/PortNames.h"

using platform::serial::CommStatus;
using platform::serial::LineControl;
using platform::serial::LineSettings;

namespace {

// Also the size of the stack buffers in Read and ReadAvailable, so clamping the count to it keeps
// a read inside the buffer.
constexpr int kMaxRead = 1000;

HRESULT Win32Code(DWORD error) { return error == 0 ? 0 : HRESULT_FROM_WIN32(error); }

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

CCommsPort::CCommsPort(const gsm::serial::GsmTiming& timing, platform::serial::FaultHooks faults)
    : m_timing(timing), m_port(std::move(faults)) {}

CCommsPort::~CCommsPort() { Close(); }

// Tries the candidate paths in order and stops at the first that opens. The error kept is that of
// the last attempt, so earlier failures are not reported.
void CCommsPort::TryOpen(const std::string& portName, DWORD& error) {
  for (const std::string& path : platform::serial::PortPaths(portName)) {
    error = m_port.Open(path);
    if (error == ERROR_SUCCESS) return;
  }
}

// Opening an open port closes it first and waits for the reopen pause. The settings text is
// applied before the fixed line discipline, which therefore wins over it.
void CCommsPort::Open(const std::string& portName, const std::string& commSettings) {
  if (IsOpen()) {
    Close();
    Sleep(m_timing.reopenPause);
  }
  try {
    DWORD error = ERROR_SUCCESS;
    TryOpen(portName, error);
    if (error != ERROR_SUCCESS) {
      throw CCommsException("Error opening Comms port", Win32Code(error));
    }
    // Seeds the settings from the port before the text is applied. The result is ignored, so a
    // failed query does not stop the opening.
    LineSettings settings;
    (void)m_port.GetLineSettings(settings);
    // A text that cannot be applied is not fatal: a warning goes to the event log and the line
    // falls back to 19200 baud, 8 data bits, no parity and one stop bit.
    if (!platform::serial::ApplySettingsText(commSettings, settings)) {
      WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                         "Non-fatal error, BuildCommDCB failed\nHResult: " +
                             std::to_string(ERROR_INVALID_PARAMETER),
                         GetEventSourceName());
      settings.baudRate = 19200;
      settings.dataBits = 8;
      settings.parity = platform::serial::Parity::None;
      settings.stopBits = platform::serial::StopBits::One;
      settings.parityCheck = false;
    }
    // The fixed line discipline, whatever the text asked for.
    settings.binary = true;
    settings.ctsFlow = false;
    settings.dsrFlow = false;
    // DTR and RTS both start disabled; SetHardwareControls is what raises them afterwards.
    settings.dtrControl = LineControl::Disable;
    settings.xonOut = false;
    settings.xonIn = false;
    settings.errorChar = false;
    settings.nullStrip = false;
    settings.rtsControl = LineControl::Disable;
    settings.abortOnError = true;
    if (DWORD e = m_port.SetLineSettings(settings); e != ERROR_SUCCESS) {
      throw CCommsException("Error setting up state of Comms port", Win32Code(e));
    }
    // The values are positional, so their order must match the fields of Timeouts; swapping two
    // would still compile.
    platform::serial::Timeouts timeouts{m_timing.readInterval, m_timing.readTotalMultiplier,
                                        m_timing.readTotalConstant, m_timing.writeTotalMultiplier,
                                        m_timing.writeTotalConstant};
    if (DWORD e = m_port.SetTimeouts(timeouts); e != ERROR_SUCCESS) {
      throw CCommsException("Error setting up timeouts for Comms port", Win32Code(e));
    }
  } catch (...) {
    // Whichever step failed, the port is closed before the exception goes on, so a half-configured
    // port does not look open to IsOpen.
    Close();
    throw;
  }
}

void CCommsPort::Close() {
  // Makes a second call harmless, such as the destructor's after a failed Open, and keeps it from
  // tracing another closing.
  if (!m_port.IsOpen()) return;
  m_port.Close();
  Trace("IF: Port closed");
}

bool CCommsPort::IsOpen() const { return m_port.IsOpen(); }

void CCommsPort::Write(const std::string& data) {
  // Traced before the write, so the log also shows data whose sending then fails.
  Trace("TX: " + data);
  uint32_t written = 0;
  DWORD error = m_port.Write(data.data(), static_cast<uint32_t>(data.size()), written);
  if (error != ERROR_SUCCESS) {
    Trace("ER: Error writing to Comms port");
    ClearCommError();
    throw CCommsException("Write data failed", Win32Code(error));
  }
  // A write that reports success but took fewer bytes ran into its timeout. The port gives no
  // error code for that, hence E_FAIL.
  if (written < data.size()) {
    Trace("ER: Write data timeout on Comms port");
    ClearCommError();
    throw CCommsException("Write data timeout on Comms port", E_FAIL);
  }
}

// Replaces the text instead of appending to it. A maxCount of -1 or above 1000 reads up to 1000
// bytes, and other negative values become 0.
void CCommsPort::Read(std::string& text, int maxCount) {
  int count = (maxCount == -1 || maxCount > kMaxRead) ? kMaxRead : std::max(maxCount, 0);
  char buffer[kMaxRead];
  uint32_t got = 0;
  DWORD error = m_port.Read(buffer, static_cast<uint32_t>(count), got);
  // Handles the bytes before looking at the error, so what arrived ahead of a failure still
  // reaches the caller's string and the log.
  Received(buffer, got, text);
  if (error == ERROR_DEVICE_NOT_CONNECTED) HungUp(error);
  // A device that went away fails every read at once: take the time a silent read takes,
  // so the waits above do not turn into a busy loop that floods the trace log.
  if (error != ERROR_SUCCESS) {
    // If the multiplier were 1 ms and the constant 100 ms, a failed read of 1000 bytes would pause
    // for 1100 ms.
    ReadFailed(m_timing.readTotalMultiplier * static_cast<uint32_t>(count) +
               m_timing.readTotalConstant);
  }
}

// Works like Read, but the caller sets the longest wait instead of the port's configured timeouts.
void CCommsPort::ReadAvailable(std::string& text, int maxCount, DWORD waitMs) {
  int count = (maxCount == -1 || maxCount > kMaxRead) ? kMaxRead : std::max(maxCount, 0);
  char buffer[kMaxRead];
  uint32_t got = 0;
  DWORD error = m_port.ReadAvailable(buffer, static_cast<uint32_t>(count), waitMs, got);
  Received(buffer, got, text);
  if (error == ERROR_DEVICE_NOT_CONNECTED) HungUp(error);
  // As Read: the pause a silent read of this size takes, within the caller's wait.
  if (error != ERROR_SUCCESS) {
    // The smaller value wins, so a wait of 0, as Purge passes, gives a pause of 0.
    ReadFailed(std::min<uint32_t>(
        waitMs,
        m_timing.readTotalMultiplier * static_cast<uint32_t>(count) + m_timing.readTotalConstant));
  }
}

// Hands one read to the caller and to the log. The bytes need no terminator, since the count sets
// the length; "AB", a NUL and "CD" give "AB".
void CCommsPort::Received(const char* bytes, uint32_t count, std::string& text) {
  text.assign(bytes, count);
  // A NUL and everything after it in the same read are dropped.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  if (!text.empty()) {
    m_received += text;
    FlushReceived();
  }
}

void CCommsPort::HungUp(DWORD error) {
  // A hang-up (end of file, EIO, POLLHUP: a USB modem unplugged, a pseudo-terminal's far end
  // closed) lasts until the device is opened again: no read can bring an answer, so waiting
  // for one would only hold the slot until the longest wait above ran out.
  Trace("ER: Comms device hung up");
  throw CCommsException("Comms device hung up", Win32Code(error));
}

// Handles read errors other than a hang-up: the error state is fetched and cleared before the
// pause begins.
void CCommsPort::ReadFailed(uint32_t pause) {
  Trace("ER: Error reading from Comms port");
  ClearCommError();
  // A cancel request ends the pause, as it ends a wait for input.
  (void)m_port.WaitForCancel(pause);
}

void CCommsPort::Purge() {
  // What is there now, read to trace it; nothing is waited for.
  std::string text;
  // Repeats until a read brings no text, because one read takes at most 1000 bytes. A hang-up met
  // here leaves Purge as an exception.
  do {
    ReadAvailable(text, kMaxRead, 0);
  } while (!text.empty());
  (void)m_port.PurgeInput();
  ClearCommError();
}

// Reads the current settings and changes only the two control lines, so the baud rate and the rest
// stay as Open set them.
void CCommsPort::SetHardwareControls(bool dtr, bool rts) {
  LineSettings settings;
  if (DWORD e = m_port.GetLineSettings(settings); e != ERROR_SUCCESS) {
    throw CCommsException("SetHardwareControls - Error getting up state of Comms port",
                          Win32Code(e));
  }
  settings.dtrControl = dtr ? LineControl::Enable : LineControl::Disable;
  settings.rtsControl = rts ? LineControl::Enable : LineControl::Disable;
  if (DWORD e = m_port.SetLineSettings(settings); e != ERROR_SUCCESS) {
    throw CCommsException("SetHardwareControls - Error setting up state of Comms port",
                          Win32Code(e));
  }
}

LineSettings CCommsPort::GetLineSettings() const {
  LineSettings settings;
  (void)m_port.GetLineSettings(settings);
  return settings;
}

// Only the pointer is kept, and the destructor may still trace a closing, so the log has to
// outlive the port or be replaced before it goes.
void CCommsPort::SetLogFile(CLogFile* log) { m_log = log; }

// Fetches the port's error flags and turns known ones into one logged line and an exception, all
// within the event-log ladder. With no known flag set it ends quietly, whatever the queues hold.
void CCommsPort::ClearCommError() {
  CallWithEventLogLadder("CCommsPort::ClearCommError", [&] {
    uint32_t errors = 0;
    CommStatus status;
    if (DWORD e = m_port.ClearError(errors, status); e != ERROR_SUCCESS) {
      throw CCommsException("ClearCommError - Returned Error", Win32Code(e));
    }
    // The table order is the order in the message, and several flags can be set at once: a break
    // with a framing error gives " CE_BREAK CE_FRAME".
    static const std::pair<uint32_t, const char*> kErrors[] = {
        {platform::serial::CE_BREAK, " CE_BREAK"},
        {platform::serial::CE_DNS, " CE_DNS"},
        {platform::serial::CE_FRAME, " CE_FRAME"},
        {platform::serial::CE_IOE, " CE_IOE"},
        {platform::serial::CE_MODE, " CE_MODE"},
        {platform::serial::CE_OOP, " CE_OOP"},
        {platform::serial::CE_OVERRUN, " CE_OVERRUN"},
        {platform::serial::CE_PTO, " CE_PTO"},
        {platform::serial::CE_RXOVER, " CE_RXOVER"},
        {platform::serial::CE_RXPARITY, " CE_RXPARITY"},
        {platform::serial::CE_TXFULL, " CE_TXFULL"}};
    std::string list;
    for (const auto& [flag, name] : kErrors) {
      if (errors & flag) list += name;
    }
    if (list.empty()) return;
    std::string state;
    if (status.ctsHold) state += " CtsHold";
    if (status.dsrHold) state += " DsrHold";
    if (status.rlsdHold) state += " RlsdHold";
    if (status.xoffHold) state += " XoffHold";
    if (status.xoffSent) state += " XoffSent";
    if (status.eof) state += " Eof";
    state +=
        " InQue:" + std::to_string(status.inQueue) + " OutQue:" + std::to_string(status.outQueue);
    // A framing error with 5 bytes waiting reads "( Errors: CE_FRAME, Status: InQue:5 OutQue:0 )".
    std::string summary = "( Errors:" + list + ", Status:" + state + " )";
    // Straight to the log: no pending received text goes before this line.
    (void)CLogFile::Write(m_log, "EX: Comms error occurred " + summary);
    throw CCommsException("ClearCommError - Returned Comms Error " + summary, E_FAIL);
  });
}

void CCommsPort::CancelRead() { m_port.CancelRead(); }

// Takes effect for lines written from now on, so it must be set before the secret is first sent.
void CCommsPort::SetSecret(const std::string& secret) { m_secret = secret; }

std::string CCommsPort::MaskSecret(const std::string& text) const {
  return gsm::serial::MaskSecret(text, m_secret);
}

// Empties m_received before writing, so a second call finds nothing and the same text is not
// logged twice.
void CCommsPort::FlushReceived() {
  if (m_received.empty()) return;
  std::string line = "RX: " + m_received;
  m_received.clear();
  (void)CLogFile::Write(m_log, MaskSecret(line));
}

void CCommsPort::Trace(const std::string& line) {
  // Pending received text goes first, which keeps the log in the order in which things happened.
  FlushReceived();
  (void)CLogFile::Write(m_log, MaskSecret(line));
}
