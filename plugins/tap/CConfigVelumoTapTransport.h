#pragma once
// The TAP values of one handset slot (key Handsets\<n>): modem, number, rates, framing,
// password, messages per connection, maximum length, retry delay and trace log.
//
// Load for editing gives the defaults for every missing value; load for use fails (the
// registry reader's error) when TAPIDeviceId or TAPIDialupNumber is missing, and turns logging
// off when EnableLogging or LogFilePath cannot be read. TAPPassword is kept protected in the
// store; a plain stored value is read as it is.
//
// Threads: one thread at a time.

#include <cstdint>
#include <string>

#include "foundation/config/CConfigVelumo.h"

namespace plugins::tap {

inline constexpr const char* kDefaultTapCommSettings = "parity=N data=8 stop=1";

struct TapSettingsValues {
  int32_t deviceId = -1;
  std::string dialupNumber;
  int32_t minBaudrate = 300;
  int32_t maxBaudrate = 9600;
  std::string commSettings = kDefaultTapCommSettings;
  std::string password;
  int32_t msgsPerConnection = 1;
  int32_t maxMsgLength = 160;
  int32_t reconnectDelayAfterError = 30000;
  bool enableLogging = false;
  std::string logFilePath;

  bool operator==(const TapSettingsValues&) const = default;
};

class CConfigVelumoTapTransport : public CConfigVelumo {
 public:
  explicit CConfigVelumoTapTransport(std::string& ownerErrorText);

  // `forUse`: as Connect and RunTest load (required values, logging pair without defaults).
  void Load(int32_t slot, bool forUse);
  void Save(int32_t slot);
  // All validation messages, in order; empty when the values are valid.
  std::string Validate() const;
  void CopyFrom(const CConfigVelumoTapTransport& other) { m_values = other.m_values; }

  TapSettingsValues& Values() { return m_values; }
  const TapSettingsValues& Values() const { return m_values; }

 private:
  using CConfigVelumo::Load;

  TapSettingsValues m_values;
};

}  // namespace plugins::tap
