// The AT plug-in's window library: the settings windows and the AT test window.

#include "platform/ui/WindowHandles.h"
#include "plugins/at/CVelumoATTest.h"
#include "plugins/at/ui/ATSettingsUi.h"
#include "plugins/at/ui/CATSettingsDlg.h"
#include "plugins/common/PluginUiLibrary.h"
#include "plugins/common/ui/CVelumoTransportTestDlg.h"
#include "plugins/common/ui/PluginUiCall.h"

namespace plugins::at {
namespace {

using platform::ui::WidgetOf;

// confirmed is written only after exec returns, so it keeps the caller's value if building or
// running the dialog throws.
HRESULT ShowSettingsDialog(int32_t parent, CVelumoATSettings* settings, bool* confirmed,
                           std::string* error) {
  return ui::PluginUiCall(error, [&] {
    // The modal form passes -1 where CreateSettingsControl passes a real slot number.
    CATSettingsDlg dialog(settings, false, -1, WidgetOf(parent));
    *confirmed = dialog.exec() == QDialog::Accepted;
  });
}

HRESULT CreateSettingsControl(int32_t parent, CVelumoATSettings* settings, int32_t deviceNumber,
                              int32_t* child, std::string* error) {
  *child = 0;
  // child was zeroed before this call, so a throw before the assignment leaves the caller with 0.
  return ui::PluginUiCall(error, [&] {
    // The unique_ptr frees the dialog if CreateAsChild throws; release comes after that call, as
    // deleting the dialog on return would destroy the new child window.
    auto dialog = std::make_unique<CATSettingsDlg>(settings, true, deviceNumber, nullptr);
    *child = dialog->CreateAsChild(parent);
    dialog.release();  // owned by its parent window from now on
  });
}

HRESULT RunTest(int32_t parent, const CVelumoATSettings* settings, std::string* error) {
  return ui::PluginUiCall(error, [&] {
    // Declared before the dialog that uses it, so it is destroyed after it. settings must not be
    // null here.
    CVelumoATTest test(*settings);
    CVelumoTransportTestDlg dialog(test, WidgetOf(parent));
    dialog.RunModal();
  });
}

const ATSettingsUi kTable{&ShowSettingsDialog, &CreateSettingsControl, &RunTest};

}  // namespace
}  // namespace plugins::at

// Another ABI version gets null, so a host never reads the table with a different layout. The
// table is static: the caller must not free it or use it once the library is unloaded.
VELUMO_PLUGIN_UI_EXPORT const void* VelumoPluginUi(int32_t abiVersion) {
  return abiVersion == plugins::kPluginUiAbiVersion ? &plugins::at::kTable : nullptr;
}
