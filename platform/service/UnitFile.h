#pragma once
// The systemd unit file of a service program: the text that Install writes. Pure; no I/O.

#include <string>
#include <vector>

#include "platform/paths/Paths.h"

namespace platform::service {

struct ServiceDefinition {
  std::string unitName;     // "velumo-coreservices.service"
  std::string displayName;  // the service name, "Velumo Core Services"
  std::string programPath;  // absolute path of the program
  std::string busName;      // the name whose ownership tells systemd the service is ready
  std::string user = "velumo";
  std::string serialGroup = "dialout";  // the group that may open the serial ports
  // The only folders the service may write: the configuration store and databases, the logs.
  std::vector<std::string> writableDirs = {platform::paths::StateDir(), platform::paths::LogDir()};
  // The service listens on a port below 1024 (the e-mail gateway's SMTP listener on 25): it
  // keeps CAP_NET_BIND_SERVICE, the only capability any service has.
  bool bindsPrivilegedPorts = false;
};

// True for a name systemd accepts for a service: letters, digits and ":-_.\@", ending in
// ".service", at most 255 characters.
bool IsValidUnitName(const std::string& unitName);

// [Unit] with the display name and the bus as dependency, [Service] Type=dbus with the bus
// name, the program as ExecStart (quoted, '%' and '$' escaped), the user with the serial group,
// and the hardening: no capabilities (but CAP_NET_BIND_SERVICE for bindsPrivilegedPorts), no new
// privileges, the file system read-only but for the writable folders, no homes, a private
// /tmp, the kernel's settings, modules, logs and control groups out of reach, local, IP and
// netlink sockets only, the system calls of an ordinary service; the devices stay open (the
// serial ports of the modems). [Install] WantedBy=multi-user.target (automatic start).
std::string UnitFileText(const ServiceDefinition& definition);

// Where unit files go: $VELUMO_HOME/systemd when VELUMO_HOME is set, else /etc/systemd/system.
std::string DefaultUnitDir();

}  // namespace platform::service
