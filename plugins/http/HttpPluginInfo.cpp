#include "plugins/http/HttpPluginInfo.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "platform/paths/Paths.h"

namespace plugins::http {

std::string BuiltModulePath() { return VELUMO_HTTP_MODULE_PATH; }

namespace {

std::string Install(const std::string& built, const char* fileName) {
  const std::string dir = platform::paths::PluginDir();
  if (!platform::paths::EnsureDir(dir)) throw std::runtime_error("cannot create " + dir);
  ::chmod(dir.c_str(), 0755);
  const std::string target = dir + "/" + fileName;
  std::error_code ec;
  std::filesystem::copy_file(built, target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the HTTP plug-in to " + target + ": " + ec.message());
  ::chmod(target.c_str(), 0644);
  return target;
}

}  // namespace

std::string InstallModule() { return Install(BuiltModulePath(), kModuleFile); }
std::string InstallUiModule() { return Install(VELUMO_HTTP_UI_MODULE_PATH, "velumo_http_ui.so"); }

}  // namespace plugins::http
