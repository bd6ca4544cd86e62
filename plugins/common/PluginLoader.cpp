/*
 * Turns a class name into a live plug-in object in stages that each stop at the first failure:
 * registry lookup, module checks and loading, class factory, object. CreateTransportPlugin builds
 * on CreatePluginObject, and the two registration calls share only the loading stage, since no
 * class needs to be registered yet. Loading goes through one process-wide map guarded by one
 * mutex. Failures found here pass through Fail, which pairs the HRESULT with a text.
 */
#include "plugins/common/PluginLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/paths/Paths.h"
#include "plugins/common/ModuleTrust.h"
#include "plugins/common/PluginModuleAbi.h"

namespace plugins {
namespace {

struct LoadedModule {
  GetClassObjectEntry getClassObject = nullptr;
  ModuleEntry registerServer = nullptr;
  ModuleEntry unregisterServer = nullptr;
};

HRESULT Fail(HRESULT hr, const std::string& text) { return SetComMethodError(hr, text, "", ""); }

// E_FAIL gives "0x80004005". The widest result is ten characters plus the terminator, so 16 bytes
// are enough.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Loaded modules by resolved path; handles are never closed.
std::mutex& ModulesLock() {
  static std::mutex lock;
  return lock;
}
// Callers must hold ModulesLock while they use the map; the accessor does not lock.
std::map<std::string, LoadedModule>& Modules() {
  static std::map<std::string, LoadedModule> modules;
  return modules;
}

// Fills `module` only on S_OK. The file checks run before the map is consulted, so a module that
// is already loaded is refused again once its file or folders stop passing.
HRESULT LoadModule(const std::string& path, LoadedModule& module) {
  std::string real;
  std::string reason;
  switch (CheckModuleTrust(path, platform::paths::PluginDir(), real, reason)) {
    case ModuleTrust::Missing:
      return Fail(CO_E_DLLNOTFOUND, "Plug-in module " + path + " cannot be loaded: " + reason);
    case ModuleTrust::Refused:
      return Fail(E_ACCESSDENIED, "Plug-in module " + path + " refused: " + reason);
    case ModuleTrust::Trusted:
      break;
  }
  // Held across dlopen and the version call, so two threads cannot load the same module at once.
  // The mutex is not recursive: module code that runs during the load must not call back into this
  // loader.
  std::lock_guard<std::mutex> hold(ModulesLock());
  auto found = Modules().find(real);
  if (found != Modules().end()) {
    module = found->second;
    return S_OK;
  }
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* error = dlerror();
    return Fail(CO_E_ERRORINDLL, "Plug-in module " + real +
                                     " cannot be loaded: " + (error ? error : "dlopen failed"));
  }
  // The entry points are only looked up here; none is called until all four are known to exist.
  auto version = reinterpret_cast<AbiVersionEntry>(dlsym(handle, kEntryAbiVersion));
  LoadedModule loaded;
  loaded.getClassObject =
      reinterpret_cast<GetClassObjectEntry>(dlsym(handle, kEntryGetClassObject));
  loaded.registerServer = reinterpret_cast<ModuleEntry>(dlsym(handle, kEntryRegisterServer));
  loaded.unregisterServer = reinterpret_cast<ModuleEntry>(dlsym(handle, kEntryUnregisterServer));
  // The handle stays open either way: the module's code may already be referenced.
  if (!version || !loaded.getClassObject || !loaded.registerServer || !loaded.unregisterServer) {
    return Fail(CO_E_ERRORINDLL,
                "Plug-in module " + real + " is not a plug-in module (entry points missing)");
  }
  if (version() != kPluginAbiVersion) {
    return Fail(CO_E_ERRORINDLL, "Plug-in module " + real +
                                     " was built for plug-in interface version " +
                                     std::to_string(version()) + ", this program uses " +
                                     std::to_string(kPluginAbiVersion));
  }
  // Only a module that passed every test is remembered. A failed one goes through dlopen and the
  // lookups again on the next attempt.
  Modules()[real] = loaded;
  module = loaded;
  return S_OK;
}

}  // namespace

HRESULT CreatePluginObject(const std::string& progIdOrClsid, const Guid& iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  Guid clsid;
  // Only a leading brace makes the text a class identifier. "{12" fails here with
  // CO_E_CLASSSTRING, while "12" goes on to the lookup as a ProgID.
  if (!progIdOrClsid.empty() && progIdOrClsid[0] == '{' &&
      !platform::com::TryParseGuid(progIdOrClsid, clsid)) {
    return Fail(CO_E_CLASSSTRING, "Not a class identifier: " + progIdOrClsid);
  }
  platform::com::InprocServerClass entry;
  const DWORD r = platform::com::LookupInprocServerClass(progIdOrClsid, entry);
  if (r == ERROR_FILE_NOT_FOUND)
    return Fail(REGDB_E_CLASSNOTREG, "Class not registered: " + progIdOrClsid);
  if (r != ERROR_SUCCESS) {
    return Fail(HRESULT_FROM_WIN32(r), "The class registry cannot be read for " + progIdOrClsid);
  }
  // From here `clsid` holds the registered identifier, which the factory call needs even when the
  // caller passed a ProgID.
  if (!platform::com::TryParseGuid(entry.clsid, clsid)) {
    return Fail(REGDB_E_CLASSNOTREG, "Class registered under a malformed CLSID: " + entry.clsid);
  }
  LoadedModule module;
  HRESULT hr = LoadModule(entry.module, module);
  if (FAILED(hr)) return hr;

  // Drops information left by earlier calls on this thread, which would otherwise be quoted below
  // as the module's own reason.
  platform::com::ClearErrorInfo();
  ComPtr<IClassFactory> factory;
  hr = module.getClassObject(&clsid, &IID_IClassFactory, factory.ReceiveVoid());
  // A module that reports success without a factory would lead to a null dereference on the next
  // line.
  if (SUCCEEDED(hr) && !factory) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, iid, object);
  if (FAILED(hr)) {
    *object = nullptr;
    // The module's information is read before Fail sets the new one, so its description survives
    // as the tail of the loader's text.
    auto info = platform::com::TakeErrorInfo();
    const std::string detail = info && !info->description.empty() ? ": " + info->description : "";
    return Fail(hr, "Plug-in module " + entry.module + " did not create " + progIdOrClsid + " (" +
                        Hex(hr) + ")" + detail);
  }
  return S_OK;
}

HRESULT CreateTransportPlugin(const std::string& progIdOrClsid, ComPtr<ITransportPlugin>& plugin) {
  plugin.Reset();
  const HRESULT hr = CreatePluginObject(progIdOrClsid, IID_ITransportPlugin, plugin.ReceiveVoid());
  if (FAILED(hr)) return hr;
  ComPtr<ISupportErrorInfo> support;
  // The answer is ignored because identification works as a side effect of the call. An object
  // without this interface is still returned with S_OK.
  if (SUCCEEDED(plugin.As(IID_ISupportErrorInfo, support)) && support) {
    (void)support->InterfaceSupportsErrorInfo(kTransportPluginCallerId);
  }
  return S_OK;
}

namespace {

// The entry's HRESULT is returned unchanged, with no loader text around it, unlike a failed object
// creation.
HRESULT CallModuleEntry(const std::string& path, bool registerIt) {
  LoadedModule module;
  HRESULT hr = LoadModule(path, module);
  if (FAILED(hr)) return hr;
  platform::com::ClearErrorInfo();
  return registerIt ? module.registerServer() : module.unregisterServer();
}

}  // namespace

HRESULT RegisterPluginModule(const std::string& path) { return CallModuleEntry(path, true); }
HRESULT UnregisterPluginModule(const std::string& path) { return CallModuleEntry(path, false); }

}  // namespace plugins
