// The TAP plug-in's window library: the settings windows and the test window.

#include <memory>

#include "platform/ui/WindowHandles.h"
#include "plugins/common/PluginUiLibrary.h"
#include "plugins/common/ui/CVelumoTransportTestDlg.h"
#include "plugins/common/ui/PluginUiCall.h"
#include "plugins/tap/ui/CTapSettingsDlg.h"
#include "plugins/tap/ui/TapSettingsUi.h"

namespace plugins::tap {
namespace {

using platform::ui::WidgetOf;

// Device number -1 means that OK updates only `settings`; saving them to a slot is left to the
// caller.
HRESULT ShowSettingsDialog(int32_t parent, CConfigVelumoTapTransport* settings,
                           const std::vector<TAPIDeviceInfo>* modems, bool* confirmed,
                           std::string* error) {
  return ui::PluginUiCall(error, [&] {
    CTapSettingsDlg dialog(settings, *modems, false, -1, WidgetOf(parent));
    *confirmed = dialog.exec() == QDialog::Accepted;
  });
}

HRESULT CreateSettingsControl(int32_t parent, CConfigVelumoTapTransport* settings,
                              const std::vector<TAPIDeviceInfo>* modems, int32_t deviceNumber,
                              int32_t* child, std::string* error) {
  *child = 0;
  return ui::PluginUiCall(error, [&] {
    // The unique_ptr destroys the form if CreateAsChild throws. It is released only after that
    // call has returned, so the form never has two owners or none.
    auto dialog = std::make_unique<CTapSettingsDlg>(settings, *modems, true, deviceNumber, nullptr);
    *child = dialog->CreateAsChild(parent);
    dialog.release();  // owned by its parent window from now on
  });
}

// `test` is used by reference and must live until the window has closed, which is when this call
// returns.
HRESULT RunTest(int32_t parent, CVelumoTransportTest* test, std::string* error) {
  return ui::PluginUiCall(error, [&] {
    CVelumoTransportTestDlg dialog(*test, WidgetOf(parent));
    dialog.RunModal();
  });
}

// The entries are matched by position and must follow the member order of TapSettingsUi.
const TapSettingsUi kTable{&ShowSettingsDialog, &CreateSettingsControl, &RunTest};

}  // namespace
}  // namespace plugins::tap

// Another ABI version gets null instead of a table whose layout it might misread. The table is
// static, so the pointer stays valid while the library is loaded.
VELUMO_PLUGIN_UI_EXPORT const void* VelumoPluginUi(int32_t abiVersion) {
  return abiVersion == plugins::kPluginUiAbiVersion ? &plugins::tap::kTable : nullptr;
}
