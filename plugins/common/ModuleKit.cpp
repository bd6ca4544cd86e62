/*
 * Hands out class factories for a module's class table, writes and removes the module's registry
 * entries, and counts what keeps it loaded. A class request is matched by CLSID and answered with
 * a ClassFactory, whose CreateInstance calls the create function of that table entry. Objects and
 * server locks feed two shared counters, and the unload check reads both. Registration handles the
 * classes in table order and then the type library, and falls back on ModuleUnregister when a step
 * fails.
 */
#include "plugins/common/ModuleKit.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/config/CConfigVelumo.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ClassRegistry.h"

namespace plugins {
namespace {

namespace reg = platform::registry;

// Atomic because objects may be created and released on different threads. A live ClassFactory
// counts in neither counter; a client that keeps only a factory holds the module through
// LockServer.
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};

// The factory of one class of the table; it lives as long as its references.
class ClassFactory final : public IClassFactory {
 public:
  // Only a reference to the entry is kept, so the class table must outlive every factory.
  explicit ClassFactory(const PluginClassEntry& entry) : m_entry(entry) {}

  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_references; }
  uint32_t Release() override {
    // The count is copied to a local because members may not be read after delete this.
    const uint32_t left = --m_references;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The new object's single reference passes straight to the caller; the factory keeps no
    // pointer to it.
    return m_entry.create(iid, object);
  }
  HRESULT LockServer(bool lock) override {
    ModuleLock(lock);
    return S_OK;
  }

 private:
  ~ClassFactory() = default;
  const PluginClassEntry& m_entry;
  // Starts at 1 for the code that creates the factory, which must call Release once.
  std::atomic<uint32_t> m_references{1};
};

std::string TransportKey(const PluginClassEntry& entry) {
  return std::string(CConfigVelumo::kProductKeyPath) + "\\Transports\\" + entry.transportName;
}

// Used for both registering and unregistering, so both work from the same CLSID and ProgIDs.
platform::com::InprocServerClass Registration(const PluginModuleInfo& module,
                                              const PluginClassEntry& entry,
                                              const std::string& modulePath) {
  platform::com::InprocServerClass c;
  c.clsid = platform::com::FormatGuid(entry.clsid);
  c.progId = VersionedProgId(entry);
  c.versionIndependentProgId = entry.progId;
  c.description = entry.description;
  c.typeLib = platform::com::FormatGuid(module.libid);
  c.module = modulePath;
  return c;
}

HRESULT RegistryFailure(DWORD result, const std::string& what) {
  // Wraps the Win32 code as an HRESULT: 5 (access denied) becomes 0x80070005.
  return SetComMethodError(HRESULT_FROM_WIN32(result),
                           what + " failed: " + std::to_string(result) + " " + reg::LastErrorText(),
                           "", "");
}

}  // namespace

std::string VersionedProgId(const PluginClassEntry& entry) {
  return std::string(entry.progId) + ".1";
}

void ModuleObjectCreated() { ++g_objects; }
void ModuleObjectDestroyed() { --g_objects; }
void ModuleLock(bool lock) {
  if (lock) {
    ++g_locks;
  } else {
    --g_locks;
  }
}

HRESULT ModuleCanUnloadNow() {
  return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT ModuleGetClassObject(const PluginModuleInfo& module, const Guid& clsid, const Guid& iid,
                             void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  for (size_t i = 0; i < module.count; ++i) {
    if (module.classes[i].clsid != clsid) continue;
    auto* factory = new ClassFactory(module.classes[i]);
    const HRESULT hr = factory->QueryInterface(iid, object);
    // Gives up the creation reference. After a successful QueryInterface the count goes from 2 to
    // 1, which the caller owns; after E_NOINTERFACE it goes from 1 to 0 and the factory deletes
    // itself.
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleRegister(const PluginModuleInfo& module, const std::string& modulePath) {
  // ModulePathOf answers an empty string when it cannot find the path, so this stops registration
  // before anything is written.
  if (modulePath.empty() || modulePath[0] != '/') {
    return SetComMethodError(SELFREG_E_CLASS, "The module's own path is unknown", "", "");
  }
  for (size_t i = 0; i < module.count; ++i) {
    const PluginClassEntry& entry = module.classes[i];
    // Handed over together with the class's own keys, so that the transport entry is not written
    // separately from the class it names.
    const std::vector<reg::Change> transport = {{reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE,
                                                 TransportKey(entry), "ProgID", entry.progId}};
    const DWORD r = platform::com::RegisterInprocServerClass(
        Registration(module, entry, modulePath), transport);
    // The rollback runs over the whole table, including classes not reached yet. Its result is
    // dropped so that the caller gets the code of the step that failed first.
    if (r != ERROR_SUCCESS) {
      (void)ModuleUnregister(module);
      return RegistryFailure(r, std::string("Registering ") + entry.progId);
    }
  }
  const DWORD r = platform::com::RegisterTypeLib(platform::com::FormatGuid(module.libid), "1.0",
                                                 module.libraryName);
  if (r != ERROR_SUCCESS) {
    (void)ModuleUnregister(module);
    return RegistryFailure(r, "Registering the type library");
  }
  return S_OK;
}

HRESULT ModuleUnregister(const PluginModuleInfo& module) {
  for (size_t i = 0; i < module.count; ++i) {
    const PluginClassEntry& entry = module.classes[i];
    // No module path is passed in here, so "-" fills that field.
    const DWORD r = platform::com::UnregisterInprocServerClass(
        Registration(module, entry, "-"),
        {{reg::Change::Kind::DeleteKey, HKEY_LOCAL_MACHINE, TransportKey(entry), {}, {}}});
    if (r != ERROR_SUCCESS) return RegistryFailure(r, std::string("Unregistering ") + entry.progId);
  }
  const DWORD r = platform::com::UnregisterTypeLib(platform::com::FormatGuid(module.libid));
  if (r != ERROR_SUCCESS) return RegistryFailure(r, "Unregistering the type library");
  return S_OK;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  // realpath with a null buffer allocates the result with malloc, hence free as the deleter. It
  // also resolves links and makes a relative dli_fname absolute, as ModuleRegister demands.
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace plugins
