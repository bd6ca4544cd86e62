#pragma once
// Modules that a shared library loads from its own folder at first need (the crypto and queue
// modules): where such a module lies, and its entry point, loaded for good.

#include <dlfcn.h>

#include <string>

namespace platform::posix {

// `name` in the folder of the shared object that holds `anchor` (an address inside the caller's
// own library: pass one, since the caller knows which library it is in); empty when the loader
// cannot say.
inline std::string PathBesideObjectOf(const void* anchor, const std::string& name) {
  Dl_info info{};
  if (dladdr(anchor, &info) == 0 || !info.dli_fname) return {};
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + name;
}

struct ModuleEntry {
  void* symbol = nullptr;  // null: see loadError
  std::string loadError;   // the loader's reason when the module did not load; empty when it
                           // loaded and lacks the entry point
};

// Loads the module at `path` and never unloads it (its code may stay on a stack or hold caches
// for the life of the process), then looks up `entryPoint`.
inline ModuleEntry LoadModuleEntryPoint(const std::string& path, const char* entryPoint) {
  ModuleEntry entry;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* error = dlerror();
    entry.loadError = error ? error : "dlopen failed for " + path;
    return entry;
  }
  entry.symbol = dlsym(module, entryPoint);
  return entry;
}

}  // namespace platform::posix
