#pragma once
// The real line device: a data modem on a serial port, driven by AT commands.
//
// A call claims the port (held exclusively, so two calls, slots or programs never share the
// modem; a held port is "call unavailable"), sets the rate and 8N1, raises DTR and RTS, resets
// the modem ("ATZ") and sends the init string, then dials "ATD" + number and maps the result
// code: CONNECT [rate] connected; BUSY busy; NO ANSWER no answer; NO DIALTONE / NO DIAL TONE no
// dial tone; NO CARRIER unavailable; ERROR bad address; a reported rate below the call's
// minimum is hung up as incompatible. Bytes after the CONNECT line belong to the data stream.
// Hang-up: DTR dropped for a guard time, then the escape "+++" between two guard times and
// "ATH" (a device without modem lines, such as a pseudo-terminal, needs the escape); the port
// is then released.
//
// Threads: as LineCall says.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/telephony/DataChannel.h"
#include "platform/telephony/LineDevice.h"

namespace platform::telephony {

// One modem of the configuration (ModemList.h); the waits in milliseconds.
struct ModemSettings {
  uint32_t id = 0;
  std::string name;
  std::string port;  // device path
  std::string initString = "ATE0V1";
  uint32_t commandWait = 5000;
  uint32_t dialWait = 90000;
  uint32_t guardTime = 1000;
};

class ModemLineDevice : public LineDevice {
 public:
  explicit ModemLineDevice(ModemSettings settings) : m_settings(std::move(settings)) {}
  std::string Name() const override { return m_settings.name; }
  uint32_t PermanentLineId() const override { return m_settings.id; }
  uint32_t MediaModes() const override { return LINEMEDIAMODE_DATAMODEM; }
  std::unique_ptr<LineCall> NewCall() override;

 private:
  ModemSettings m_settings;
};

class ModemCall : public LineCall {
 public:
  explicit ModemCall(ModemSettings settings);
  ~ModemCall() override;
  LONG Claim(const LineCallParams& params) override;
  DialOutcome Dial(const std::string& number) override;
  CommHandle Channel() override { return m_channel; }
  void HangUp() override;
  void Abort() override;

 private:
  bool Command(const std::string& command);
  // Reads until a whole line (ending in CR) begins with one of `codes`; answers its index and
  // the line, or -1 on time-out, abort or a failed port. What follows the line stays in
  // m_received.
  int WaitForResult(const std::vector<std::string>& codes, uint32_t timeout, std::string& line);
  bool WriteText(const std::string& text);
  void Pause(uint32_t milliseconds);

  ModemSettings m_settings;
  const std::shared_ptr<ModemPort> m_port;  // made once, so Abort may reach it from any thread
  CommHandle m_channel;
  std::string m_received;
  std::atomic<bool> m_aborted{false};
  uint32_t m_minRate = 0;
  bool m_claimed = false;
};

}  // namespace platform::telephony
