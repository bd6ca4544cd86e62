#pragma once
// The window operations of the TAP plug-in, answered by its window library velumo_tap_ui.so
// (see plugins/common/PluginUiLibrary.h). The plug-in hands over the modems it found (its
// telephony state stays in the module) and the test it made. Each operation runs on the host's
// user-interface thread and answers S_OK, or a failure HRESULT with its text in `error`.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "plugins/tap/CTAPI.h"

class CVelumoTransportTest;

namespace plugins::tap {

class CConfigVelumoTapTransport;

inline constexpr const char* kUiModuleFileName = "velumo_tap_ui.so";

struct TapSettingsUi {
  // The modal settings dialog over `parent`; `confirmed`: the user chose OK.
  HRESULT(*ShowSettingsDialog)
  (int32_t parent, CConfigVelumoTapTransport* settings, const std::vector<TAPIDeviceInfo>* modems,
   bool* confirmed, std::string* error);
  // The embedded settings as a child of `parent`, saving to slot `deviceNumber` when applied.
  HRESULT(*CreateSettingsControl)
  (int32_t parent, CConfigVelumoTapTransport* settings, const std::vector<TAPIDeviceInfo>* modems,
   int32_t deviceNumber, int32_t* child, std::string* error);
  // The test window over `parent` running `test`, until the user closes it.
  HRESULT (*RunTest)(int32_t parent, CVelumoTransportTest* test, std::string* error);
};

}  // namespace plugins::tap
