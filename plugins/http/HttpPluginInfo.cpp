#include "plugins/http/HttpPluginInfo.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "platform/paths/Paths.h"

namespace plugins::http {

std::string BuiltModulePath() { return VELUMO_HTTP_MODULE_PATH; }

std::string InstallModule() {
  const std::string dir = platform::paths::PluginDir();
  if (!platform::paths::EnsureDir(dir)) throw std::runtime_error("cannot create " + dir);
  ::chmod(dir.c_str(), 0755);
  const std::string target = dir + "/" + kModuleFile;
  std::error_code ec;
  std::filesystem::copy_file(BuiltModulePath(), target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the HTTP plug-in to " + target + ": " + ec.message());
  ::chmod(target.c_str(), 0644);
  return target;
}

}  // namespace plugins::http
