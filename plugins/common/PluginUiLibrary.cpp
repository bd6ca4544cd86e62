/*
 * Finds a plug-in's table of window operations and remembers it by resolved path. A bare file name
 * is joined to the plug-in folder, checked, loaded, and asked for its table; a failure at any of
 * these steps is thrown through Refuse.
 */
#include "plugins/common/PluginUiLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "foundation/errors/CGeneralException.h"
#include "platform/paths/Paths.h"
#include "plugins/common/ModuleTrust.h"
#include "plugins/common/PluginUnknown.h"

namespace plugins {
namespace {

[[noreturn]] void Refuse(const std::string& fileName, const std::string& reason,
                         HRESULT hr = E_FAIL) {
  throw CGeneralException(
      "The settings window library " + fileName + " is not available: " + reason, hr);
}

}  // namespace

const void* LoadPluginUiLibrary(const std::string& fileName) {
  // Refusing a slash keeps names such as "../other.so" from reaching beyond the plug-in folder.
  if (fileName.empty() || fileName.find('/') != std::string::npos)
    Refuse(fileName, "not a file name");
  const std::string dir = platform::paths::PluginDir();
  std::string real;
  std::string reason;
  // Refuse does not return, so the first two cases cannot fall through.
  switch (CheckModuleTrust(dir + "/" + fileName, dir, real, reason)) {
    case ModuleTrust::Missing:
      Refuse(fileName, reason, CO_E_DLLNOTFOUND);
    case ModuleTrust::Refused:
      Refuse(fileName, reason, E_ACCESSDENIED);
    case ModuleTrust::Trusted:
      break;
  }
  static std::mutex lock;
  static std::map<std::string, const void*> tables;
  // Held during the load and the entry call, so concurrent first uses get the same table.
  std::lock_guard<std::mutex> hold(lock);
  const auto found = tables.find(real);
  if (found != tables.end()) return found->second;
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* error = dlerror();
    Refuse(fileName, error ? error : "dlopen failed", CO_E_ERRORINDLL);
  }
  auto entry = reinterpret_cast<PluginUiEntry>(dlsym(handle, kEntryPluginUi));
  if (!entry)
    Refuse(fileName, "it has no entry point " + std::string(kEntryPluginUi), CO_E_ERRORINDLL);
  const void* table = entry(kPluginUiAbiVersion);
  if (!table) Refuse(fileName, "it was built for another interface version", CO_E_ERRORINDLL);
  // Reached only with a usable table, so a failed load is tried again on the next call.
  tables.emplace(real, table);
  return table;
}

}  // namespace plugins
