#pragma once
// Copies a built module file into the plug-in folder in the shape the trust checks accept: the
// folder made 0755 when missing, the file mode 0644 (owned by root when root copies it). For
// tests, benchmarks and the demo; the installer places modules itself.

#include <string>

namespace plugins {

// Answers the installed path; throws std::runtime_error on failure.
std::string InstallModuleFile(const std::string& builtPath, const std::string& fileName);

}  // namespace plugins
