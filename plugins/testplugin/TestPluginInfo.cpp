/*
 * Keeps the path of a handset's events file in one place, so that the module that writes it and
 * the tests that read it agree, and hands the built module to the common installer.
 */
#include "plugins/testplugin/TestPluginInfo.h"

#include <fstream>

#include "platform/paths/Paths.h"
#include "plugins/common/ModuleInstall.h"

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
  return InstallModuleFile(BuiltModulePath(), fileName);
}

}  // namespace plugins::testplugin
