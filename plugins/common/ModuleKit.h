#pragma once
// What a plug-in module is built from: its class table, the class factory, registration and
// the unload check. A module lists its classes in a table and defines its entry points with
// VELUMO_PLUGIN_MODULE:
//
//   const plugins::PluginClassEntry kClasses[] = {{kClsid, "Korrinth.HTTPTransport",
//       "VelumoHTTPTransport Class", "HTTP", &CreateHttpTransport}};
//   const plugins::PluginModuleInfo kModule{kClasses, 1, kLibid, "VelumoHTTP"};
//   VELUMO_PLUGIN_MODULE(kModule)
//
// Registration writes for each class, in one transaction: the versioned ProgID (ProgID + ".1")
// and the version-independent ProgID (CurVer naming the versioned one), CLSID\{clsid} replaced
// whole (description, ProgID, VersionIndependentProgID, Programmable, InprocServer32 = the
// module's absolute path with ThreadingModel "Both", TypeLib = the module's LIBID), and
// HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo\Transports\<transport name> with ProgID = the
// version-independent ProgID; then the type library key. Unregistration removes the class keys,
// the transport's key and the type library key; Transports itself stays. Failures answer an
// HRESULT with error information; a failed registration leaves nothing of the module behind.
//
// The kit is linked statically into each module and built with hidden visibility, so every
// module has its own counters. Thread-safe.

#include <cstddef>
#include <string>

#include "plugins/common/PluginModuleAbi.h"

namespace plugins {

struct PluginClassEntry {
  Guid clsid;
  const char* progId;         // version-independent, "Korrinth.HTTPTransport"
  const char* description;    // "VelumoHTTPTransport Class"
  const char* transportName;  // the key under Transports, "HTTP"
  // A new object answered as `iid` (one reference), or an error.
  HRESULT (*create)(const Guid& iid, void** object);
};

struct PluginModuleInfo {
  const PluginClassEntry* classes;
  size_t count;
  Guid libid;
  const char* libraryName;  // the type library's name, "VelumoHTTP"
};

std::string VersionedProgId(const PluginClassEntry& entry);

// Objects and locks alive in this module; objects report their birth and end.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock(bool lock);
// S_OK when no object and no lock is alive, else S_FALSE.
HRESULT ModuleCanUnloadNow();

// The class factory of `clsid`: CLASS_E_CLASSNOTAVAILABLE when the module has no such class.
HRESULT ModuleGetClassObject(const PluginModuleInfo& module, const Guid& clsid, const Guid& iid,
                             void** object);
HRESULT ModuleRegister(const PluginModuleInfo& module, const std::string& modulePath);
HRESULT ModuleUnregister(const PluginModuleInfo& module);

// The absolute path of the module that holds `address` (a function of the module).
std::string ModulePathOf(const void* address);

}  // namespace plugins

#define VELUMO_PLUGIN_MODULE(moduleInfo)                                                         \
  VELUMO_PLUGIN_EXPORT int32_t VelumoPluginAbiVersion() { return ::plugins::kPluginAbiVersion; } \
  VELUMO_PLUGIN_EXPORT HRESULT VelumoPluginGetClassObject(                                       \
      const ::plugins::Guid* clsid, const ::plugins::Guid* iid, void** object) {                 \
    if (object) *object = nullptr;                                                               \
    if (!clsid || !iid || !object) return E_INVALIDARG;                                          \
    return ::plugins::ModuleGetClassObject(moduleInfo, *clsid, *iid, object);                    \
  }                                                                                              \
  VELUMO_PLUGIN_EXPORT HRESULT VelumoPluginCanUnloadNow() {                                      \
    return ::plugins::ModuleCanUnloadNow();                                                      \
  }                                                                                              \
  VELUMO_PLUGIN_EXPORT HRESULT VelumoPluginRegisterServer() {                                    \
    return ::plugins::ModuleRegister(                                                            \
        moduleInfo,                                                                              \
        ::plugins::ModulePathOf(reinterpret_cast<const void*>(&VelumoPluginAbiVersion)));        \
  }                                                                                              \
  VELUMO_PLUGIN_EXPORT HRESULT VelumoPluginUnregisterServer() {                                  \
    return ::plugins::ModuleUnregister(moduleInfo);                                              \
  }
