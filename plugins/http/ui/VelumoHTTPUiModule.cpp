// The HTTP plug-in's window library: the settings windows and the HTTP test window.

#include <memory>

#include "platform/ui/WindowHandles.h"
#include "plugins/common/PluginUiLibrary.h"
#include "plugins/common/ui/CVelumoTransportTestDlg.h"
#include "plugins/common/ui/PluginUiCall.h"
#include "plugins/http/CHTTPTransportTest.h"
#include "plugins/http/ui/CHTTPSettingsDlg.h"
#include "plugins/http/ui/HTTPSettingsUi.h"

namespace plugins::http {
namespace {

using platform::ui::WidgetOf;

// The dialog works on the caller's settings directly, and -1 marks it as having no slot to save
// to. `confirmed` is written only after exec() returns, so the caller should set it beforehand.
HRESULT ShowSettingsDialog(int32_t parent, CConfigVelumoHTTPTransport* settings, bool* confirmed,
                           std::string* error) {
  return ui::PluginUiCall(error, [&] {
    CHTTPSettingsDlg dialog(settings, false, -1, WidgetOf(parent));
    *confirmed = dialog.exec() == QDialog::Accepted;
  });
}

HRESULT CreateSettingsControl(int32_t parent, CConfigVelumoHTTPTransport* settings,
                              int32_t deviceNumber, int32_t* child, std::string* error) {
  *child = 0;
  // `child` was zeroed before this call, so it holds no stale handle if creation fails.
  return ui::PluginUiCall(error, [&] {
    // Held by the unique_ptr until the parent has taken it, so an exception in CreateAsChild still
    // frees the dialog.
    auto dialog = std::make_unique<CHTTPSettingsDlg>(settings, true, deviceNumber, nullptr);
    *child = dialog->CreateAsChild(parent);
    dialog.release();  // owned by its parent window from now on
  });
}

HRESULT RunTest(int32_t parent, const CConfigVelumoHTTPTransport* settings, std::string* error) {
  return ui::PluginUiCall(error, [&] {
    // Declared before the dialog that is built on it, and therefore destroyed after it.
    CHTTPTransportTest test(*settings);
    CVelumoTransportTestDlg dialog(test, WidgetOf(parent));
    dialog.RunModal();
  });
}

// The order must match the members of HTTPSettingsUi. Static storage keeps the returned pointer
// valid while the library stays loaded.
const HTTPSettingsUi kTable{&ShowSettingsDialog, &CreateSettingsControl, &RunTest};

}  // namespace
}  // namespace plugins::http

// The table leaves as an untyped pointer, so the version check is what guards its layout; another
// version gets null.
VELUMO_PLUGIN_UI_EXPORT const void* VelumoPluginUi(int32_t abiVersion) {
  return abiVersion == plugins::kPluginUiAbiVersion ? &plugins::http::kTable : nullptr;
}
