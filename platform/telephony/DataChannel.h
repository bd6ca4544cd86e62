#pragma once
// The data path of a connected modem call, handed out as the call's comm handle: reads and
// writes on the serial port the call was made on, under the holder's own port time-outs and
// line settings. It also watches the carrier: a device without a carrier-detect line (a
// pseudo-terminal) tells that the far end hung up only by the modem's "NO CARRIER" in the data
// stream, or by the device going away; either ends the call (the line is told through the
// handler that SetCarrierLostHandler set).
//
// Once the call has ended (Close), every read and write answers ERROR_DEVICE_NOT_CONNECTED.
//
// Threads: one thread reads and writes; Close and CancelRead may come from any other. The line
// device takes the port back only after Close, once a read or write in progress (which holds
// the port's lock) has ended.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/serial/SerialPort.h"

namespace platform::telephony {

// The serial port of a modem and the lock that its data path and its hang-up share.
struct ModemPort {
  serial::SerialPort port;
  std::mutex io;
};

class DataChannel {
 public:
  // `pending`: bytes that arrived with the connect result and belong to the data stream.
  DataChannel(std::shared_ptr<ModemPort> port, std::string pending);
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  [[nodiscard]] DWORD Read(char* buffer, uint32_t count, uint32_t& got);
  [[nodiscard]] DWORD Write(const char* buffer, uint32_t count, uint32_t& written);
  [[nodiscard]] DWORD PurgeInput();
  [[nodiscard]] DWORD SetTimeouts(const serial::Timeouts& timeouts);
  [[nodiscard]] DWORD GetLineSettings(serial::LineSettings& settings);
  [[nodiscard]] DWORD SetLineSettings(const serial::LineSettings& settings);
  [[nodiscard]] DWORD ClearError(uint32_t& errors, serial::CommStatus& status);
  void CancelRead();

  bool IsOpen() const { return !m_closed.load(); }
  // The call has ended: I/O fails from now on and a read in progress returns.
  void Close();
  // Called once, on the reading thread, when the carrier is found lost; an empty handler
  // clears it (a running call of the old one has ended when this returns).
  void SetCarrierLostHandler(std::function<void()> handler);

 private:
  void Watch(const char* data, uint32_t got, DWORD error);

  std::shared_ptr<ModemPort> m_port;
  std::string m_pending;
  std::string m_tail;  // the last bytes read, so a result code cut between reads is found
  std::atomic<bool> m_closed{false};
  std::mutex m_handlerLock;
  std::function<void()> m_carrierLost;
  bool m_carrierReported = false;
};

}  // namespace platform::telephony
