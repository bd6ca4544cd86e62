/*
 * Hands the module paths, which come in as macros, and the file names to install under to the
 * shared InstallModuleFile.
 */
#include "plugins/at/ATPluginInfo.h"

#include "plugins/common/ModuleInstall.h"

namespace plugins::at {

std::string BuiltModulePath() { return VELUMO_AT_MODULE_PATH; }

std::string InstallModule() { return InstallModuleFile(BuiltModulePath(), kModuleFileName); }
std::string InstallUiModule() {
  return InstallModuleFile(VELUMO_AT_UI_MODULE_PATH, "velumo_at_ui.so");
}

}  // namespace plugins::at
