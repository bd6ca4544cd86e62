#include "platform/paths/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform::paths {
namespace {

std::string Under(const char* homeSub, const char* systemPath) {
  const char* home = std::getenv("VELUMO_HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/" + homeSub;
  return systemPath;
}

}  // namespace

std::string ConfigDir() { return Under("etc", "/etc/velumo"); }
std::string StateDir() { return Under("lib", "/var/lib/velumo"); }
std::string LogDir() { return Under("log", "/var/log/velumo"); }
std::string PluginDir() { return Under("plugins", VELUMO_SYSTEM_PLUGIN_DIR); }
std::string BusServiceDir() {
  return Under("dbus-1/system-services", VELUMO_SYSTEM_BUS_SERVICE_DIR);
}

bool EnsureDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec && std::filesystem::is_directory(path, ec);
}

}  // namespace platform::paths
