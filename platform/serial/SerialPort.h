#pragma once
// A serial device opened for synchronous reads and writes under Windows-style port time-outs:
// the subset of the Windows communications API that the system's port class calls.
//
// Contract:
// - Open takes a device path ("/dev/ttyUSB0", a pseudo-terminal's "/dev/pts/N") and claims the
//   port for this object alone (an advisory lock plus, on a real device, the terminal's
//   exclusive mode), so two handset slots can never share one device. The port is switched to
//   raw mode at once.
// - Results are Win32 error codes (ERROR_SUCCESS on success), mapped from errno in one place.
// - Read and Write follow the Windows time-out rules (see Timeouts); a read that times out is a
//   success with fewer bytes, as on Windows.
// - A device that went away (USB modem unplugged, pseudo-terminal closed) answers
//   ERROR_DEVICE_NOT_CONNECTED from Read and Write.
//
// Threads: one thread drives the port; CancelRead and IsOpen may be called from any other thread.
//
// Differences from Windows: CTS flow control and RTS handshake are one termios switch (RTS/CTS
// hardware flow control in both directions); DTR handshake, RTS toggle and DSR flow control
// have no termios counterpart and are refused by SetLineSettings. A device without modem
// control lines (a pseudo-terminal) accepts SetModemLines without effect.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"

namespace platform::serial {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OnePointFive, Two };
// How a modem control line is driven (DTR_CONTROL_* and RTS_CONTROL_*).
enum class LineControl : uint8_t { Disable, Enable, Handshake, Toggle };

// The fields of a Windows device control block that callers use.
struct LineSettings {
  uint32_t baudRate = 19200;
  uint8_t dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool binary = true;
  bool parityCheck = false;  // input parity checking
  bool ctsFlow = false;      // output flow control by CTS
  bool dsrFlow = false;      // output flow control by DSR
  LineControl dtrControl = LineControl::Disable;
  LineControl rtsControl = LineControl::Disable;
  bool dsrSensitivity = false;
  bool txContinueOnXoff = false;
  bool xonOut = false;  // XON/XOFF output flow control
  bool xonIn = false;   // XON/XOFF input flow control
  bool errorChar = false;
  bool nullStrip = false;
  bool abortOnError = false;

  bool operator==(const LineSettings&) const = default;
};

// Applies a settings text to `settings`, as BuildCommDCB does. Accepted forms:
//   "baud=9600 parity=N data=8 stop=1" with the further keys xon=, odsr=, octs=, idsr=, to=
//   (on|off), dtr= (on|off|hs), rts= (on|off|hs|tg), and an optional leading "COMn:";
//   the short form "9600,n,8,1" (a two-digit rate such as 96 stands for 9600).
// Returns false and leaves `settings` unchanged when the text cannot be read.
[[nodiscard]] bool ApplySettingsText(std::string_view text, LineSettings& settings);

// COMMTIMEOUTS, in milliseconds. A read of n bytes ends when n bytes came, when readInterval
// passed between two bytes (after the first), or when readTotalMultiplier * n +
// readTotalConstant passed in all. A write of n bytes must finish within
// writeTotalMultiplier * n + writeTotalConstant. Zero totals mean no limit.
struct Timeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// Communication error flags (CE_*), as ClearCommError reports them.
constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;
constexpr uint32_t CE_TXFULL = 0x0100;
constexpr uint32_t CE_PTO = 0x0200;
constexpr uint32_t CE_IOE = 0x0400;
constexpr uint32_t CE_DNS = 0x0800;
constexpr uint32_t CE_OOP = 0x1000;
constexpr uint32_t CE_MODE = 0x8000;

// COMSTAT.
struct CommStatus {
  bool ctsHold = false;
  bool dsrHold = false;
  bool rlsdHold = false;
  bool xoffHold = false;
  bool xoffSent = false;
  bool eof = false;
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
};

// Faults that no peer can produce, injected by tests, and what tests observe.
struct FaultHooks {
  // When set, its flags are added to the errors that ClearError reports.
  std::function<uint32_t()> extraErrors;
  // When set, called after every wait of a read for input, with true when the wait ran out
  // its time (no input, no cancel request): tests count what a dialogue waits out.
  std::function<void(bool ranOut)> waitEnded;
};

class SerialPort {
 public:
  explicit SerialPort(FaultHooks hooks = {});
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens and claims the device at `path` (read and write, raw mode). ERROR_SHARING_VIOLATION
  // when another port object or program holds it; ERROR_INVALID_FUNCTION when it is no
  // terminal. An open port is closed first.
  [[nodiscard]] DWORD Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  // The path given to the last successful Open; empty while closed.
  const std::string& Path() const;

  // GetCommState: what the device holds now, read back from the terminal.
  [[nodiscard]] DWORD GetLineSettings(LineSettings& settings) const;
  // SetCommState: applies the settings and reads them back; ERROR_INVALID_PARAMETER when the
  // device did not take them (an unsupported rate, a control the terminal lacks). The modem
  // control lines are driven as dtrControl and rtsControl say.
  [[nodiscard]] DWORD SetLineSettings(const LineSettings& settings);
  [[nodiscard]] DWORD SetTimeouts(const Timeouts& timeouts);

  // Reads at most `count` bytes into `buffer` under the time-outs; `got` says how many came.
  [[nodiscard]] DWORD Read(char* buffer, uint32_t count, uint32_t& got);
  // Reads what the device holds, at most `count` bytes, without the time-outs: when nothing
  // is there, waits up to `waitMs` (0: not at all) for input and reads what came first,
  // without waiting for more (as Windows reads with the interval and multiplier MAXDWORD).
  // A cancel request ends the wait at once. A wake-up without input may answer no bytes
  // before `waitMs`; callers keep their own deadline.
  [[nodiscard]] DWORD ReadAvailable(char* buffer, uint32_t count, uint32_t waitMs, uint32_t& got);
  // Waits up to `waitMs` for a cancel request; true when one came (it is consumed).
  bool WaitForCancel(uint32_t waitMs);
  // Writes `count` bytes under the time-outs; `written` < count when the time-out ran out.
  [[nodiscard]] DWORD Write(const char* buffer, uint32_t count, uint32_t& written);
  // PurgeComm(PURGE_RXCLEAR): discards input the device holds.
  [[nodiscard]] DWORD PurgeInput();
  // Sets (true) or clears the DTR and RTS lines. Success without effect on a device that has
  // no modem control lines.
  [[nodiscard]] DWORD SetModemLines(bool dtr, bool rts);
  // ClearCommError: the error flags raised since the last call (from the driver's error
  // counters where it keeps them) and the status of the port.
  [[nodiscard]] DWORD ClearError(uint32_t& errors, CommStatus& status);

  // Any thread: the read in progress, or the next one when none is, returns at once with
  // what it has.
  void CancelRead();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::serial
