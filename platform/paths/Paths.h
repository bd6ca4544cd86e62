#pragma once
// The system's places on disk. By default they follow the file-system hierarchy; when the
// environment variable VELUMO_HOME is set, all of them move below that folder, so that tests
// and the demo run without root and without touching the machine.

#include <string>

namespace platform::paths {

std::string ConfigDir();  // /etc/velumo            or $VELUMO_HOME/etc
std::string StateDir();   // /var/lib/velumo        or $VELUMO_HOME/lib
std::string LogDir();     // /var/log/velumo        or $VELUMO_HOME/log
std::string PluginDir();  // <libdir>/velumo/plugins or $VELUMO_HOME/plugins
// The system bus's activation files of the services, below the install prefix:
// <datadir>/dbus-1/system-services or $VELUMO_HOME/dbus-1/system-services
std::string BusServiceDir();

// Creates the folder and its parents when missing (mode 0755); false when that fails.
[[nodiscard]] bool EnsureDir(const std::string& path);

// The group whose members may read the service's private files (the machine key, the logs).
inline constexpr const char* kServiceGroup = "velumo";
// The group whose members administer the system (change the configuration, start and stop).
inline constexpr const char* kAdministratorsGroup = "velumoadm";
// The group GiveToServiceGroup uses: kServiceGroup unless set (the empty text returns to it).
std::string ServiceGroup();
void SetServiceGroup(const std::string& group);
// Gives a file this process has just created to the service group, when that group exists on
// this machine and the process may give files to it (root, or a member); false otherwise, and
// the file then keeps the process's group.
bool GiveToServiceGroup(int fd);

}  // namespace platform::paths
