#pragma once
// The hosts' side of plug-in modules: from a ProgID or "{CLSID}" through the class registry to
// the module's path, the module (loaded once per process and never unloaded), its class
// factory and a new object; the registration of a module file; and the creation of a transport
// plug-in with the caller identification that every host performs.
//
// Modules load only from the plug-in folder (platform::paths::PluginDir(); VELUMO_HOME moves it
// with the other places) and only when ModuleTrust passes them. Every failure answers an
// HRESULT and leaves a description naming the text, path and reason in the thread's error
// information:
//   REGDB_E_CLASSNOTREG   no class registered under the ProgID or CLSID
//   CO_E_CLASSSTRING      a text in braces that is no CLSID
//   CO_E_DLLNOTFOUND      the module file does not exist
//   E_ACCESSDENIED        the module may not be loaded (path, owner or rights)
//   CO_E_ERRORINDLL       dlopen failed, entry points missing, or another interface version
//   the module's own HRESULT when its factory or object refuses (with its error information)
// Thread-safe.

#include <string>

#include "plugins/common/ComPtr.h"
#include "plugins/common/ITransportPlugin.h"

namespace plugins {

// A new object of the class, answered as `iid` (one reference).
HRESULT CreatePluginObject(const std::string& progIdOrClsid, const Guid& iid, void** object);

// CreatePluginObject for ITransportPlugin, then the caller identification: when the object
// answers ISupportErrorInfo, InterfaceSupportsErrorInfo(kTransportPluginCallerId), result
// ignored.
HRESULT CreateTransportPlugin(const std::string& progIdOrClsid, ComPtr<ITransportPlugin>& plugin);

// Loads the module file (with the same checks) and calls its register or unregister entry.
HRESULT RegisterPluginModule(const std::string& path);
HRESULT UnregisterPluginModule(const std::string& path);

}  // namespace plugins
