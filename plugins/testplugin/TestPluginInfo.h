#pragma once
// The names of the test plug-in module (built for tests only, never installed) and what tests
// use to install it into the plug-in folder and read what it did.
//
// The module has two classes:
//   "Korrinth.TestTransportPlugin"        transport name "Test Plugin"
//   "Korrinth.TestTransportPluginSilent"  transport name "Test Plugin Silent": the same without
//                                         ISupportErrorInfo, so no host can identify itself
// Settings, read from the slot's Handsets\<n> key at each call:
//   TestPluginSend     "accept" (default), "reject" (fails with MessageRejected -1) or "fail"
//                      (fails with MessageRejected 0)
//   TestPluginConnect  "accept" (default) or "fail"
//   TestPluginResourceType, TestPluginResourceName   what GetResourceUsage answers ("" default)
// ValidateConfiguration answers false for any TestPluginSend other than the three above.
// Each Connect, Disconnect and SendMessage appends a line to <state dir>/testplugin/<n>/events:
//   "connect", "disconnect", "send\t<job id>\t<type>\t<phone>\t<user data>\t<dcs>\t<udh>\t<outcome>"

#include <cstdint>
#include <string>
#include <vector>

namespace plugins::testplugin {

inline constexpr const char* kProgId = "Korrinth.TestTransportPlugin";
inline constexpr const char* kClsid = "{5B0C61A4-0E55-4F0B-9C1D-3A7E2B9F44D1}";
inline constexpr const char* kTransportName = "Test Plugin";
inline constexpr const char* kSilentProgId = "Korrinth.TestTransportPluginSilent";
inline constexpr const char* kSilentTransportName = "Test Plugin Silent";

std::string EventsFile(int32_t handset);
// The lines of the handset's events file (none when it does not exist).
std::vector<std::string> ReadEvents(int32_t handset);

// Where the build put the module.
std::string BuiltModulePath();
// Copies the module into the plug-in folder (made 0755 when missing) with mode 0644 and
// answers the installed path; throws std::runtime_error on failure.
std::string InstallModule(const std::string& fileName = "velumo_testplugin.so");

}  // namespace plugins::testplugin
