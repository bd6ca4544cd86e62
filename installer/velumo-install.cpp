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
// Progress texts go to standard output, message boxes (a failure with its reason among them) to
// standard error, every step to the install log. Exit status: 0 success, 1 failure, 2 bad usage.

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "installer/InstallActions.h"
#include "platform/process/NumericOption.h"
#include "platform/process/StandardOptions.h"

namespace {

constexpr const char kUsage[] =
    "usage: velumo-install [--service <program>]... [--group <group>] [--timeout <ms>]\n"
    "                      prepare <folder> | install <folder> | uninstall | uninit\n";

int Usage(const std::string& what) {
  return platform::process::RefuseCommandLine("velumo-install", kUsage, what);
}

constexpr long long kMostTimeoutMs = 3600000;

}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-install", kUsage);
      asked >= 0)
    return asked;
  installer::InstallSettings settings;
  std::vector<std::string> services;
  int i = 1;
  for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    const std::string option = argv[i];
    if (option != "--service" && option != "--group" && option != "--timeout")
      return Usage("unknown option " + option);
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const std::string value = argv[i + 1];
    if (option == "--service") {
      services.push_back(value);
    } else if (option == "--group") {
      settings.accessGroup = value;
    } else {
      const std::optional<long long> ms = platform::process::ReadNumber(value, 1, kMostTimeoutMs);
      if (!ms) return Usage(platform::process::NotANumberIn(option, value, 1, kMostTimeoutMs));
      settings.unregisterTimeoutMs = static_cast<int>(*ms);
    }
  }
  if (!services.empty()) settings.servicePrograms = services;
  if (i >= argc) return Usage("no command");
  const std::string command = argv[i];
  const int rest = argc - i - 1;
  const bool withFolder = command == "prepare" || command == "install";
  if (!withFolder && command != "uninstall" && command != "uninit")
    return Usage(platform::process::UnknownArgument(command));
  if (withFolder && rest == 0) return Usage(command + " needs the installation folder");
  if (rest > (withFolder ? 1 : 0))
    return Usage("unexpected argument " + std::string(argv[argc - 1]));
  if (command == "uninit") return installer::UninstUnInitialize();
  int result = 0;
  if (withFolder) {
    const std::string folder = argv[i + 1];
    if (folder.empty() || folder[0] != '/')
      return Usage("the installation folder must be an absolute path, not \"" + folder + "\"");
    result = command == "prepare" ? installer::InstPrepare(folder, settings)
                                  : installer::InstInstall(folder, settings);
  } else {
    result = installer::UninstInitialize(settings);
  }
  if (result == 1) return 0;
  // The actions write the system's data sources, folders and log: a plain user's run fails.
  if (geteuid() != 0) {
    std::fprintf(stderr,
                 "velumo-install: the installer actions change system files and folders: run "
                 "it as root, as the package's maintainer scripts do\n");
  }
  return 1;
}
