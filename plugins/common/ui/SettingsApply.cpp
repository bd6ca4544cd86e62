/*
 * Ends the applying of a settings window: two refusals show a message and change nothing, then the
 * values are taken and, on an embedded page, saved.
 */
#include "plugins/common/ui/SettingsApply.h"

#include "platform/ui/MessageBoxes.h"
#include "plugins/common/ui/PluginUiCall.h"

namespace plugins::ui {

using platform::ui::MessageIcon;
using platform::ui::ShowMessage;

bool FinishSettingsApply(platform::ui::SettingsDialogBase* window, const std::string& caption,
                         const std::string& problems, int32_t deviceNumber,
                         const std::function<void()>& take, const std::function<void()>& save) {
  if (!problems.empty()) {
    ShowMessage(window, "Please correct the following\n\n" + problems, caption);
    return false;
  }
  if (window->IsEmbedded() && deviceNumber == -1) {
    ShowMessage(window, "Device number not assinged", caption, MessageIcon::Error);
    return false;
  }
  // Runs before save and outside the try block: an exception from it reaches the caller, and
  // values already taken stay taken when save fails.
  take();
  if (window->IsEmbedded()) {
    try {
      save();
    } catch (...) {
      std::string error;
      DescribeCurrentException(&error);
      ShowMessage(window, error, caption, MessageIcon::Error);
      return false;
    }
  }
  return true;
}

}  // namespace plugins::ui
