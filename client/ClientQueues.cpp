#include "client/ClientQueues.h"

#include <dlfcn.h>

#include "foundation/errors/ErrorReporting.h"

std::string ClientQueueModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ClientQueueModulePath), &info) != 0 && info.dli_fname) {
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) +
           kClientQueueModuleName;
  }
  return {};
}

std::unique_ptr<IClientQueues> OpenClientQueues(const CConfigVelumoClientOnly* config,
                                                const std::string& modulePath) {
  const std::string path = modulePath.empty() ? ClientQueueModulePath() : modulePath;
  const auto refuse = [&](const std::string& why) {
    ThrowCOMError(E_FAIL, "Could not load the Velumo queue module " + path + ": " + why);
  };
  if (path.empty()) refuse("the client library's folder is not known");
  // Never unloaded: its code may still be on the stack of an exception or a static destructor.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* error = dlerror();
    refuse(error ? error : "dlopen failed");
  }
  auto create = reinterpret_cast<ClientQueuesFactory>(dlsym(module, kClientQueueEntryPoint));
  if (!create) refuse(std::string("it has no entry point ") + kClientQueueEntryPoint);
  return std::unique_ptr<IClientQueues>(create(config));
}
