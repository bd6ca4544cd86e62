/*
 * Installs the plug-in's two shared libraries from paths fixed at build time, both through
 * InstallModuleFile under their own file names.
 */
#include "plugins/http/HttpPluginInfo.h"

#include "plugins/common/ModuleInstall.h"

namespace plugins::http {

std::string BuiltModulePath() { return VELUMO_HTTP_MODULE_PATH; }

std::string InstallModule() { return InstallModuleFile(BuiltModulePath(), kModuleFile); }
std::string InstallUiModule() {
  return InstallModuleFile(VELUMO_HTTP_UI_MODULE_PATH, "velumo_http_ui.so");
}

}  // namespace plugins::http
