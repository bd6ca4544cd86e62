#pragma once
// The modems that the telephony layer offers as line devices, from the configuration store:
// one sub-key of HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo\Modems per modem, named by its
// stable id (a decimal number from 1 to 4294967295: the permanent line id that slots store),
// with the string values
//   Name         shown to the user (default "Modem <id>")
//   Port         the serial device ("/dev/ttyUSB0"); a modem without one is not listed
//   InitString   sent after "ATZ" (default "ATE0V1")
//   CommandWait, DialWait, GuardTime   milliseconds (defaults 5000, 90000, 1000)
// Keys whose name is no such number are skipped. The list is in id order, which is the device
// index order. A missing Modems key is an empty list.

#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/telephony/ModemLineDevice.h"

namespace platform::telephony {

inline constexpr const char* kModemsKeyPath = "SOFTWARE\\Korrinth\\Velumo\\Modems";

// ERROR_SUCCESS, or the store's error when the Modems key exists but cannot be read.
[[nodiscard]] DWORD ReadModemList(std::vector<ModemSettings>& modems);

}  // namespace platform::telephony
