// velumo-install: the installer actions for the product's package scripts.
//
//   velumo-install [options] prepare <installation folder>   before the programs are replaced
//   velumo-install [options] install <installation folder>   after they are in place
//   velumo-install [options] uninstall                       when the product is removed
//   velumo-install uninit                                    closes a removal (does nothing)
//
// The installation folder is the folder of the service programs; uninstall reads it from the
// configuration value InstalledPath. Options:
//   --service <program>   a service program to unregister (repeat it; default: VelumoServer,
//                         VelumoEmail, VelumoCoreServices)
//   --group <group>       the group that may use the database folder (default: velumo)
//   --timeout <ms>        how long each program may take to unregister (default: 60000)
// Progress texts go to standard output, message boxes to standard error, every step to the
// install log. Exit status: 0 success, 1 failure, 2 bad usage.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/InstallActions.h"
#include "platform/process/StandardOptions.h"

namespace {

constexpr const char kUsage[] =
    "usage: velumo-install [--service <program>]... [--group <group>] [--timeout <ms>]\n"
    "                      prepare <folder> | install <folder> | uninstall | uninit\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-install", kUsage);
      asked >= 0)
    return asked;
  installer::InstallSettings settings;
  std::vector<std::string> services;
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--service") {
      services.push_back(value);
    } else if (option == "--group") {
      settings.accessGroup = value;
    } else if (option == "--timeout") {
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || ms <= 0 || ms > 3600000) return Usage();
      settings.unregisterTimeoutMs = static_cast<int>(ms);
    } else {
      return Usage();
    }
  }
  if (!services.empty()) settings.servicePrograms = services;
  if (i >= argc) return Usage();
  const std::string command = argv[i];
  const int rest = argc - i - 1;
  int result = 0;
  if ((command == "prepare" || command == "install") && rest == 1) {
    const std::string folder = argv[i + 1];
    if (folder.empty() || folder[0] != '/') {
      std::fprintf(stderr, "velumo-install: the installation folder must be an absolute path\n");
      return 2;
    }
    result = command == "prepare" ? installer::InstPrepare(folder, settings)
                                  : installer::InstInstall(folder, settings);
  } else if (command == "uninstall" && rest == 0) {
    result = installer::UninstInitialize(settings);
  } else if (command == "uninit" && rest == 0) {
    return installer::UninstUnInitialize();
  } else {
    return Usage();
  }
  return result == 1 ? 0 : 1;
}
