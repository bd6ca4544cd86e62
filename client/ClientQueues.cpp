/*
 * Turns a module path into a ready queue object: it finds the path, loads the entry point, calls
 * it and takes ownership of the result.
 */
#include "client/ClientQueues.h"

#include "foundation/errors/ErrorReporting.h"
#include "platform/posix/SiblingModule.h"

std::string ClientQueueModulePath() {
  // This function's own address identifies the library that holds it, so the path follows that
  // library and not the running program.
  return platform::posix::PathBesideObjectOf(reinterpret_cast<const void*>(&ClientQueueModulePath),
                                             kClientQueueModuleName);
}

std::unique_ptr<IClientQueues> OpenClientQueues(const CConfigVelumoClientOnly* config,
                                                const std::string& modulePath) {
  const std::string path = modulePath.empty() ? ClientQueueModulePath() : modulePath;
  // The checks below rely on this throwing: if it returned, a null `create` would be called.
  const auto refuse = [&](const std::string& why) {
    ThrowCOMError(E_FAIL, "Could not load the Velumo queue module " + path + ": " + why);
  };
  if (path.empty()) refuse("the client library's folder is not known");
  // Never unloaded: its code may still be on the stack of an exception or a static destructor.
  const platform::posix::ModuleEntry entry =
      platform::posix::LoadModuleEntryPoint(path, kClientQueueEntryPoint);
  if (!entry.loadError.empty()) refuse(entry.loadError);
  auto create = reinterpret_cast<ClientQueuesFactory>(entry.symbol);
  if (!create) refuse(std::string("it has no entry point ") + kClientQueueEntryPoint);
  // Deleting the queues runs a virtual destructor inside the module, which must therefore still be
  // loaded.
  return std::unique_ptr<IClientQueues>(create(config));
}
