#pragma once
// The system's serial port: opens a device by name with a comm-settings text, forces the fixed
// line discipline (binary, no flow control of any kind, DTR and RTS off, abort on error) and
// the port time-outs of the timing setting, and does synchronous reads and writes of text,
// tracing every byte sent ("TX: ") and received ("RX: ") to an optional trace log.
//
// Port names: a name that begins with "/" is opened as it is; any other name is opened below
// "/dev/" ("ttyUSB0" -> "/dev/ttyUSB0"), and a Windows-style COMn name that has no such device
// node opens "/dev/ttyS<n-1>" ("COM1" -> "/dev/ttyS0"). The port is held exclusively.
//
// Failures are CCommsException with the texts of the system (see the .cpp). A read of a device
// that hung up (unplugged, the far end of a pseudo-terminal closed) throws CCommsException
// "Comms device hung up" with HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) at once, bytes
// that came before it having been returned by earlier reads. Other failed reads do not throw:
// they return empty text (after their "ER: " line and an error-state report) once the read's
// own time-out has passed, so the waits above run into their time-outs without spinning.
//
// Threads: one thread uses the port; only CancelRead may be called from another.

#include <string>

#include "gsm/serial/GsmTiming.h"
#include "platform/serial/SerialPort.h"

class CLogFile;

class CCommsPort {
 public:
  explicit CCommsPort(const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming(),
                      platform::serial::FaultHooks faults = {});
  ~CCommsPort();
  CCommsPort(const CCommsPort&) = delete;
  CCommsPort& operator=(const CCommsPort&) = delete;

  // Opens and configures the port; an open port is closed first and opened again only after
  // the timing's reopen pause. A failed open leaves the port closed.
  void Open(const std::string& portName, const std::string& commSettings);
  void Close();
  bool IsOpen() const;
  // Writes all of `data` within the write time-out or throws.
  void Write(const std::string& data);
  // One read of what the port delivers within its time-outs: at most `maxCount` bytes (-1 or
  // anything above 1000: 1000), cut at the first NUL byte.
  void Read(std::string& text, int maxCount = -1);
  // What the port holds, at most `maxCount` bytes (as Read); when nothing is there, waits up
  // to `waitMs` (0: not at all) for input and returns what came first, without waiting for
  // more and without the port's time-outs. CancelRead ends the wait at once. Empty text
  // before `waitMs` is possible (a cancel request, a wake-up without input).
  void ReadAvailable(std::string& text, int maxCount, DWORD waitMs);
  // Discards all pending input (traced as received) without waiting for more.
  void Purge();
  void SetHardwareControls(bool dtr, bool rts);
  // The line settings the device holds now, read back from it (defaults when closed).
  platform::serial::LineSettings GetLineSettings() const;
  void SetLogFile(CLogFile* log);
  // Reads the port's error state; reports errors to the trace log and the event log. Never
  // throws.
  void ClearCommError();

  // Any thread: the read in progress, or the next one, returns at once.
  void CancelRead();
  // While a secret is set, its digits are masked in every trace line (see SecretMask.h).
  void SetSecret(const std::string& secret);
  std::string MaskSecret(const std::string& text) const;

 private:
  void Trace(const std::string& line);
  void FlushReceived();
  void TryOpen(const std::string& portName, DWORD& error);
  void Received(const char* bytes, uint32_t count, std::string& text);
  void ReadFailed(uint32_t pause);
  [[noreturn]] void HungUp(DWORD error);

  gsm::serial::GsmTiming m_timing;
  platform::serial::SerialPort m_port;
  CLogFile* m_log = nullptr;
  std::string m_received;  // received bytes not yet written as an "RX: " line
  std::string m_secret;
};
