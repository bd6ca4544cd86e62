/*
 * Resolves the system's folders and hands new files to the service group. The environment is read
 * anew on each path call, while the group name is process-wide state behind a mutex.
 */
#include "platform/paths/Paths.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform::paths {
namespace {

std::string Under(const char* homeSub, const char* systemPath) {
  const char* home = std::getenv("VELUMO_HOME");
  // An empty variable counts as unset. With VELUMO_HOME=/tmp/v, "etc" gives /tmp/v/etc.
  if (home != nullptr && *home != '\0') return std::string(home) + "/" + homeSub;
  return systemPath;
}

std::mutex g_groupLock;
std::string g_group;  // empty: kServiceGroup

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
  // The error code decides, since create_directories also returns false when the folder already
  // exists.
  return !ec && std::filesystem::is_directory(path, ec);
}

std::string ServiceGroup() {
  std::lock_guard hold(g_groupLock);
  return g_group.empty() ? kServiceGroup : g_group;
}

void SetServiceGroup(const std::string& group) {
  std::lock_guard hold(g_groupLock);
  g_group = group;
}

bool GiveToServiceGroup(int fd) {
  const std::string name = ServiceGroup();
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  // The buffer doubles from 4096 bytes while the entry does not fit, up to 1 MiB.
  while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // Null both when the group does not exist and when the lookup failed.
  if (found == nullptr) return false;
  // An owner of -1 leaves the user unchanged.
  return ::fchown(fd, static_cast<uid_t>(-1), found->gr_gid) == 0;
}

}  // namespace platform::paths
