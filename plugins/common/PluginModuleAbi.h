#pragma once
// The C entry points of a plug-in module (a shared library in the plug-in folder). A module
// defines them with VELUMO_PLUGIN_MODULE (ModuleKit.h); hosts find them with dlsym. See
// docs/plugins.md.
//
//   int32_t VelumoPluginAbiVersion()                  kPluginAbiVersion of the module's build
//   HRESULT VelumoPluginGetClassObject(const Guid* clsid, const Guid* iid, void** object)
//                                                     the class factory of a class of the module
//   HRESULT VelumoPluginCanUnloadNow()                S_OK when no object and no lock is alive
//   HRESULT VelumoPluginRegisterServer()              writes the class registry and Transports
//   HRESULT VelumoPluginUnregisterServer()            removes them
//
// Objects and texts cross the boundary as C++ (ITransportPlugin.h): modules are built with the
// same compiler and standard library as their hosts and link the same foundation library, so
// that a plug-in's error information reaches its host.

#include <cstdint>

#include "plugins/common/PluginUnknown.h"

#define VELUMO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace plugins {

// Raised whenever the contract or the object model changes incompatibly.
constexpr int32_t kPluginAbiVersion = 1;

inline constexpr const char* kEntryAbiVersion = "VelumoPluginAbiVersion";
inline constexpr const char* kEntryGetClassObject = "VelumoPluginGetClassObject";
inline constexpr const char* kEntryCanUnloadNow = "VelumoPluginCanUnloadNow";
inline constexpr const char* kEntryRegisterServer = "VelumoPluginRegisterServer";
inline constexpr const char* kEntryUnregisterServer = "VelumoPluginUnregisterServer";

using AbiVersionEntry = int32_t (*)();
using GetClassObjectEntry = HRESULT (*)(const Guid* clsid, const Guid* iid, void** object);
using ModuleEntry = HRESULT (*)();

}  // namespace plugins
