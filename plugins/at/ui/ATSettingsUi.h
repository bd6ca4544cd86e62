#pragma once
// The window operations of the AT plug-in, answered by its window library velumo_at_ui.so
// (see plugins/common/PluginUiLibrary.h). Each runs on the host's user-interface thread and
// answers S_OK, or a failure HRESULT with its text in `error`.

#include <cstdint>
#include <string>

#include "platform/com/HResult.h"

struct CVelumoATSettings;

namespace plugins::at {

inline constexpr const char* kUiModuleFileName = "velumo_at_ui.so";

struct ATSettingsUi {
  // The modal settings dialog over `parent` on `settings`; `confirmed`: the user chose OK.
  HRESULT(*ShowSettingsDialog)
  (int32_t parent, CVelumoATSettings* settings, bool* confirmed, std::string* error);
  // The embedded settings as a child of `parent`, writing to slot `deviceNumber` when applied.
  HRESULT(*CreateSettingsControl)
  (int32_t parent, CVelumoATSettings* settings, int32_t deviceNumber, int32_t* child,
   std::string* error);
  // The test window over `parent`, until the user closes it.
  HRESULT (*RunTest)(int32_t parent, const CVelumoATSettings* settings, std::string* error);
};

}  // namespace plugins::at
