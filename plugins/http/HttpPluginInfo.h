#pragma once
// The names of the HTTP plug-in module and what tests, benchmarks and the demo use to install
// it into the plug-in folder.

#include <string>

namespace plugins::http {

inline constexpr const char* kProgId = "Korrinth.HTTPTransport";
inline constexpr const char* kClsid = "{DEF6C1C7-5BAE-4E41-83A8-37751F3911C4}";
inline constexpr const char* kTransportName = "HTTP";
inline constexpr const char* kModuleFile = "velumo_http.so";

// Where the build put the module.
std::string BuiltModulePath();
// Copies the module into the plug-in folder (made 0755 when missing) with mode 0644 and
// answers the installed path; throws std::runtime_error on failure.
std::string InstallModule();
// The same for the module's window library velumo_http_ui.so.
std::string InstallUiModule();

}  // namespace plugins::http
