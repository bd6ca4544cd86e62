#pragma once
// The settings window library of a plug-in module: the part of a plug-in that links the
// user-interface toolkit, kept out of the module itself so that the server never loads it.
// A module loads its library on the first use of a user-interface method (the modal settings,
// the embedded settings, the test window).
//
// The library lies in the plug-in folder beside its module and is loaded under the same trust
// checks as a module (ModuleTrust.h), once per process, never closed. It exports
//   extern "C" const void* VelumoPluginUi(int32_t abiVersion)
// which answers the plug-in's own table of window operations (declared by each plug-in, built
// with the same compiler and standard library), or null when its build speaks another
// kPluginUiAbiVersion. The operations run on the host's user-interface thread, with the host's
// application running; they report failures as an HRESULT with a text.

#include <cstdint>
#include <string>

#define VELUMO_PLUGIN_UI_EXPORT extern "C" __attribute__((visibility("default")))

namespace plugins {

// Raised whenever a plug-in's table of window operations changes incompatibly.
constexpr int32_t kPluginUiAbiVersion = 1;
inline constexpr const char* kEntryPluginUi = "VelumoPluginUi";
using PluginUiEntry = const void* (*)(int32_t abiVersion);

// The table of <plug-in folder>/<fileName>. Throws a CGeneralException that names the library
// and the reason when it is missing, refused by the trust checks, not loadable or of another
// version.
const void* LoadPluginUiLibrary(const std::string& fileName);

}  // namespace plugins
