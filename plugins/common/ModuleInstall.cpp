/*
 * Puts one built module into the plug-in folder, replacing an earlier copy, and sets the modes
 * explicitly so that they do not depend on the umask or the source file.
 */
#include "plugins/common/ModuleInstall.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "platform/paths/Paths.h"

namespace plugins {

std::string InstallModuleFile(const std::string& builtPath, const std::string& fileName) {
  const std::string dir = platform::paths::PluginDir();
  if (!platform::paths::EnsureDir(dir)) throw std::runtime_error("cannot create " + dir);
  ::chmod(dir.c_str(), 0755);
  const std::string target = dir + "/" + fileName;
  std::error_code ec;
  // The error_code overload reports through ec instead of throwing, so the exception below can
  // name both paths.
  std::filesystem::copy_file(builtPath, target, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    throw std::runtime_error("cannot copy " + builtPath + " to " + target + ": " + ec.message());
  }
  ::chmod(target.c_str(), 0644);
  return target;
}

}  // namespace plugins
