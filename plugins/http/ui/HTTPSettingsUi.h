#pragma once
// The window operations of the HTTP plug-in, answered by its window library velumo_http_ui.so
// (see plugins/common/PluginUiLibrary.h). Each runs on the host's user-interface thread and
// answers S_OK, or a failure HRESULT with its text in `error`.

#include <cstdint>
#include <string>

#include "platform/com/HResult.h"

class CConfigVelumoHTTPTransport;

namespace plugins::http {

inline constexpr const char* kUiModuleFileName = "velumo_http_ui.so";

struct HTTPSettingsUi {
  // The modal settings dialog over `parent`; `confirmed`: the user chose OK.
  HRESULT(*ShowSettingsDialog)
  (int32_t parent, CConfigVelumoHTTPTransport* settings, bool* confirmed, std::string* error);
  // The embedded settings as a child of `parent`, saving to slot `deviceNumber` when applied.
  HRESULT(*CreateSettingsControl)
  (int32_t parent, CConfigVelumoHTTPTransport* settings, int32_t deviceNumber, int32_t* child,
   std::string* error);
  // The HTTP test window over `parent`, until the user closes it.
  HRESULT(*RunTest)
  (int32_t parent, const CConfigVelumoHTTPTransport* settings, std::string* error);
};

}  // namespace plugins::http
