#pragma once
// Starts a program with its arguments (no shell) and waits a limited time for it to end.

#include <string>
#include <vector>

namespace installer {

struct ProgramRun {
  bool started = false;  // the program was found and started
  bool ended = false;    // it ended within the time given
  int exitCode = -1;     // its exit code when it ended normally, else -1
  std::string error;     // why it could not be started
};

// The program inherits the environment and standard streams; it is not killed when the time
// runs out (it goes on unregistering; the caller only stops waiting).
ProgramRun RunProgramAndWait(const std::string& path, const std::vector<std::string>& arguments,
                             int timeoutMs);

}  // namespace installer
