#pragma once
// The serial port of the TAP exchange: the port of the system (TX/RX trace, error-state
// report, comm-settings text) in the form the TAP stream needs. It never opens a device by
// name: the call's comm handle is attached and detached again, and the port never closes the
// call's data path (the call does).
//
// Differences from the GSM port: every run of CR and LF characters in what one read delivers
// becomes one CR (the "RX: " trace shows the text as received); a secret (the log-on password)
// is masked in every trace line. Reads and writes are synchronous under the port time-outs of
// the timing setting, so the overlapped-I/O time-outs of the design cannot run out here.
//
// Failures are CCommsException. Threads: one thread uses the port.

#include <string>

#include "gsm/serial/GsmTiming.h"
#include "platform/telephony/DataChannel.h"
#include "platform/telephony/LineTypes.h"

class CLogFile;

namespace plugins::tap {

class CTapCommsPort {
 public:
  explicit CTapCommsPort(const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming());
  ~CTapCommsPort();
  CTapCommsPort(const CTapCommsPort&) = delete;
  CTapCommsPort& operator=(const CTapCommsPort&) = delete;

  // Attaches a handle (and sets the port time-outs on it; throws CCommsException when they are
  // refused); none writes out the pending received-data trace. `owns`: Close closes the data
  // path too.
  void AttachHandle(platform::telephony::CommHandle handle, bool owns);
  void Close();
  bool IsAttached() const { return m_handle != nullptr; }
  void Write(const std::string& data);
  // One read within the port time-outs, line ends folded; never throws (a failed read gives
  // what came, after its "ER: " line, once the read's time-out has passed).
  void Read(std::string& text);
  void Purge();
  // Applies a comm-settings text ("parity=N data=8 stop=1") to the attached port.
  void ApplyCommsSettings(const std::string& settings);
  void SetLogFile(CLogFile* log) { m_log = log; }
  void SetSecret(const std::string& secret) { m_secret = secret; }
  std::string Mask(const std::string& text) const;

 private:
  void Trace(const std::string& line);
  void FlushReceived();
  void ClearCommError();

  gsm::serial::GsmTiming m_timing;
  platform::telephony::CommHandle m_handle;
  bool m_owns = false;
  CLogFile* m_log = nullptr;
  std::string m_received;
  std::string m_secret;
};

}  // namespace plugins::tap
