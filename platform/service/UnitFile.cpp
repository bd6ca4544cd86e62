/*
 * Builds the text of a systemd unit file from a definition, and checks unit names. UnitFileText
 * writes the settings in a fixed order and passes free text through helpers that quote, escape or
 * flatten it, so that a value stays inside its own setting. DefaultUnitDir picks the folder from
 * the environment.
 */
#include "platform/service/UnitFile.h"

#include <cstdlib>
#include <cstring>

namespace platform::service {
namespace {

constexpr const char kServiceSuffix[] = ".service";

// One word of an ExecStart line: quoted, with the characters systemd would expand escaped.
std::string ExecWord(const std::string& word) {
  std::string quoted = "\"";
  for (char c : word) {
    // So /a"b%c$d becomes "/a\"b%%c$$d" with its quotes: a backslash guards quotes and
    // backslashes, while % and $ are doubled.
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

// One path of a ReadWritePaths= list: quoted, specifiers escaped.
std::string PathWord(const std::string& path) {
  // Unlike ExecWord this leaves $ alone, since systemd expands variables in command lines but not
  // in path lists.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Description= takes the rest of the line; a line break would start another setting.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

}  // namespace

bool IsValidUnitName(const std::string& unitName) {
  const size_t suffix = std::strlen(kServiceSuffix);
  // The suffix has 8 characters, so a name needs at least 9: ".service" alone is refused.
  if (unitName.size() <= suffix || unitName.size() > 255) return false;
  if (unitName.compare(unitName.size() - suffix, suffix, kServiceSuffix) != 0) return false;
  // A slash is not among the accepted characters, so a name cannot lead out of the unit folder.
  for (char c : unitName.substr(0, unitName.size() - suffix)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr(":-_.\\@", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

std::string UnitFileText(const ServiceDefinition& definition) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + OneLine(definition.displayName) + "\n";
  // The service serves its objects on the system bus and cannot run without it.
  text += "Requires=dbus.socket\n";
  text += "After=dbus.socket\n";
  text += "\n[Service]\n";
  text += "Type=dbus\n";
  text += "BusName=" + definition.busName + "\n";
  text += "ExecStart=" + ExecWord(definition.programPath) + "\n";
  text += "User=" + OneLine(definition.user) + "\n";
  text += "SupplementaryGroups=" + OneLine(definition.serialGroup) + "\n";
  if (definition.bindsPrivilegedPorts) {
    // The ambient set hands the capability to a process that does not run as root; the bounding
    // set caps what it can ever gain.
    text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  } else {
    // An empty value empties the set; leaving the line out would keep systemd's default of nearly
    // all capabilities.
    text += "CapabilityBoundingSet=\n";
  }
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  std::string writable;
  for (const auto& dir : definition.writableDirs) {
    // Line breaks are flattened before quoting, and a space goes between entries but not before
    // the first.
    writable += (writable.empty() ? "" : " ") + PathWord(OneLine(dir));
  }
  if (!writable.empty()) text += "ReadWritePaths=" + writable + "\n";
  text += "PrivateTmp=yes\n";
  text += "ProtectHome=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectHostname=yes\n";
  // getaddrinfo asks the kernel for the machine's addresses over netlink.
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  // A filtered system call fails with EPERM instead of killing the process.
  text += "SystemCallErrorNumber=EPERM\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string DefaultUnitDir() {
  const char* home = std::getenv("VELUMO_HOME");
  // An empty variable counts as unset; otherwise the folder would become /systemd.
  if (home != nullptr && *home != '\0') return std::string(home) + "/systemd";
  return "/etc/systemd/system";
}

}  // namespace platform::service
