#pragma once
// The system bus's activation file of a service program, "<bus name>.service" in the bus's
// service folder (platform::paths::BusServiceDir()). With it, a client's call to the bus name
// while nobody owns it starts the program: the bus asks systemd to start the unit when the
// file names one (SystemdService=), and otherwise runs the program itself as the user. This is
// how a registered local server is started by its clients' first call.

#include <string>

#include "platform/service/ServiceManager.h"

namespace platform::service {

struct BusActivation {
  std::string busName;      // "com.korrinth.Velumo.CoreServices"
  std::string programPath;  // absolute path of the program
  std::string user = "velumo";
  std::string systemdUnit;  // the service's unit, empty when it has none
};

// [D-BUS Service] with Name=, Exec= (the program, quoted), User= and, when there is a unit,
// SystemdService=. Empty when the definition cannot be written: an invalid bus name, a program
// path that is not absolute or holds a quote, a backslash or a control character, or an
// invalid unit name.
std::string ActivationFileText(const BusActivation& activation);

// Writes the file into folder (created when missing), replacing one that is there; the file
// appears whole or not at all. ERROR_INVALID_PARAMETER when the text cannot be made; file
// failures as ServiceManager's.
[[nodiscard]] Result InstallActivationFile(const BusActivation& activation,
                                           const std::string& folder);
// Deletes the file of busName from folder; a file that is not there is no failure.
// ERROR_INVALID_PARAMETER for an invalid bus name.
[[nodiscard]] Result RemoveActivationFile(const std::string& busName, const std::string& folder);

}  // namespace platform::service
