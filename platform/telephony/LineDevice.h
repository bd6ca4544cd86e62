#pragma once
// The line provider interface: a line device that can place one outgoing data call at a time.
// ModemLineDevice is the real one (a data modem on a serial port). LineApp drives each call of
// a device on a thread of its own, through the LineCall steps below.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/telephony/LineTypes.h"

namespace platform::telephony {

struct DialOutcome {
  bool connected = false;
  uint32_t disconnectMode = 0;  // LINEDISCONNECTMODE_* when not connected
  uint32_t rate = 0;            // the connection rate the device reported, 0 when none
};

// One call. Claim, Dial and HangUp run on the call's thread, in that order (HangUp also after a
// failed Claim or Dial); Abort may come from any thread at any time.
class LineCall {
 public:
  virtual ~LineCall() = default;
  // Claims the device and makes it ready to dial: 0, LINEERR_CALLUNAVAIL when another call or
  // program holds it, LINEERR_OPERATIONFAILED when it cannot be opened or does not answer.
  virtual LONG Claim(const LineCallParams& params) = 0;
  // Dials and waits for the outcome; an abort ends the wait as a failed call.
  virtual DialOutcome Dial(const std::string& number) = 0;
  // The data path of the connected call.
  virtual CommHandle Channel() = 0;
  // Ends the call (the data path is closed first) and releases the device.
  virtual void HangUp() = 0;
  // Any thread: the wait of Claim or Dial in progress ends at once.
  virtual void Abort() = 0;
};

class LineDevice {
 public:
  virtual ~LineDevice() = default;
  virtual std::string Name() const = 0;
  virtual uint32_t PermanentLineId() const = 0;
  virtual uint32_t MediaModes() const = 0;
  virtual std::unique_ptr<LineCall> NewCall() = 0;
};

// Only dial characters: digits, "*#+,WPT!@" (either case) and blanks. Anything else could
// carry another command to the device.
bool IsDialString(const std::string& number);

}  // namespace platform::telephony
