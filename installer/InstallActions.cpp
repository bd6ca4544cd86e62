#include "installer/InstallActions.h"

#include "foundation/config/CConfigReg.h"
#include "installer/CInstallDlg.h"
#include "platform/registry/Registry.h"

namespace installer {
namespace {

constexpr const char* kProductKey = "SOFTWARE\\Korrinth\\Velumo";

int Run(InstallMode mode, const std::string& folder, const InstallSettings& settings) {
  CInstallDlg dialog(static_cast<int>(mode), folder, settings);
  return dialog.RunInstallSteps();
}

}  // namespace

int InstPrepare(const std::string& installFolder, const InstallSettings& settings) {
  return Run(InstallMode::PrepareInstall, installFolder, settings);
}

int InstInstall(const std::string& installFolder, const InstallSettings& settings) {
  return Run(InstallMode::Install, installFolder, settings);
}

int UninstInitialize(const InstallSettings& settings) {
  CInstallDlg dialog(static_cast<int>(InstallMode::Uninstall), std::string(), settings);
  std::string folder;
  HKEY key = nullptr;
  if (platform::registry::OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    dialog.ShowMessageBox("Velumo Setup", "Could not Velumo regkey");
  } else {
    try {
      folder = RegGetStringValue(key, "InstalledPath", true);
    } catch (...) {
      folder.clear();
    }
    platform::registry::CloseKey(key);
    if (folder.empty())
      dialog.ShowMessageBox("Velumo Setup", "Could not read InstalledPath from registry");
  }
  return Run(InstallMode::Uninstall, folder, settings);
}

int UninstUnInitialize() { return 0; }

}  // namespace installer
