#pragma once
// The end that every plug-in's settings window shares when it applies its values: the
// problems found are shown under "Please correct the following"; an embedded page without a
// device number is refused; then take() stores the values in the window's settings and, on an
// embedded page, save() writes them to the device's slot, a failure shown to the user.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/SettingsDialogBase.h"

namespace plugins::ui {

// True when the values were taken (and, on an embedded page, written).
bool FinishSettingsApply(platform::ui::SettingsDialogBase* window, const std::string& caption,
                         const std::string& problems, int32_t deviceNumber,
                         const std::function<void()>& take, const std::function<void()>& save);

}  // namespace plugins::ui
