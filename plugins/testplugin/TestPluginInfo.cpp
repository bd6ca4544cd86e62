#include "plugins/testplugin/TestPluginInfo.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/paths/Paths.h"

namespace plugins::testplugin {

std::string EventsFile(int32_t handset) {
  return platform::paths::StateDir() + "/testplugin/" + std::to_string(handset) + "/events";
}

std::vector<std::string> ReadEvents(int32_t handset) {
  std::vector<std::string> lines;
  std::ifstream in(EventsFile(handset));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string BuiltModulePath() { return VELUMO_TESTPLUGIN_PATH; }

std::string InstallModule(const std::string& fileName) {
  const std::string dir = platform::paths::PluginDir();
  if (!platform::paths::EnsureDir(dir)) throw std::runtime_error("cannot create " + dir);
  ::chmod(dir.c_str(), 0755);
  const std::string target = dir + "/" + fileName;
  std::error_code ec;
  std::filesystem::copy_file(BuiltModulePath(), target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the test plug-in to " + target + ": " + ec.message());
  ::chmod(target.c_str(), 0644);
  return target;
}

}  // namespace plugins::testplugin
