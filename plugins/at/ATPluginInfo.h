#pragma once
// The names of the AT plug-in module (velumo_at.so) and what tests and the demo use to install
// it into the plug-in folder. Its two classes share one implementation, CVelumoATTransport:
//   "Korrinth.HandsetTransport"   class VelumoHandsetTransport, transport "Handset"
//   "Korrinth.GSMModemTransport"  class VelumoGSMModemTransport, transport "GSM Modem"

#include <string>

#include "plugins/common/PluginModuleAbi.h"

namespace plugins::at {

inline constexpr const char* kHandsetProgId = "Korrinth.HandsetTransport";
inline constexpr const char* kGSMModemProgId = "Korrinth.GSMModemTransport";
inline constexpr const char* kHandsetTransportName = "Handset";
inline constexpr const char* kGSMModemTransportName = "GSM Modem";
inline constexpr Guid kHandsetClassId = GuidLiteral("{8EDE0A21-CB9D-4706-8767-46D7177E6CD3}");
inline constexpr Guid kGSMModemClassId = GuidLiteral("{1B47F6DA-BB1C-4607-A1D7-0545034BE110}");
// The default interface both classes answer, IVelumoATTransport.
inline constexpr Guid kATTransportIid = GuidLiteral("{0CE8BB6D-C2B5-4B27-97AA-C186344F929A}");
inline constexpr const char* kModuleFileName = "velumo_at.so";

// Where the build put the module.
std::string BuiltModulePath();
// Copies the module into the plug-in folder (made 0755 when missing) with mode 0644 and
// answers the installed path; throws std::runtime_error on failure.
std::string InstallModule();
// The same for the module's window library velumo_at_ui.so.
std::string InstallUiModule();

}  // namespace plugins::at
