// velumo-regplugin [-u] <module>: registers (or with -u unregisters) a transport plug-in module
// that lies in the plug-in folder, under the same trust checks as every load. Exit status 0 on
// success; otherwise the reason on standard error and 1.

#include <cstdio>
#include <string>

#include "platform/com/ErrorInfo.h"
#include "platform/process/StandardOptions.h"
#include "platform/registry/StoreErrors.h"
#include "plugins/common/PluginLoader.h"

namespace {
constexpr const char kUsage[] = "usage: velumo-regplugin [-u] <module in the plug-in folder>\n";
}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-regplugin", kUsage);
      asked >= 0)
    return asked;
  bool unregister = false;
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-u") {
      unregister = true;
    } else if (module.empty() && !arg.empty() && arg[0] != '-') {
      module = arg;
    } else {
      return platform::process::RefuseCommandLine("velumo-regplugin", kUsage,
                                                  platform::process::UnknownArgument(arg));
    }
  }
  if (module.empty())
    return platform::process::RefuseCommandLine("velumo-regplugin", kUsage, "no module given");
  const HRESULT hr =
      unregister ? plugins::UnregisterPluginModule(module) : plugins::RegisterPluginModule(module);
  if (hr == S_OK) return 0;
  auto info = platform::com::TakeErrorInfo();
  // A write of the store refused to this user: who may change the configuration.
  const std::string advice =
      hr == E_ACCESSDENIED ? "; " + platform::registry::WriteRefusedAdvice() : std::string();
  std::fprintf(stderr, "velumo-regplugin: %s of %s failed (0x%08X): %s%s\n",
               unregister ? "unregistration" : "registration", module.c_str(),
               static_cast<unsigned>(hr), info ? info->description.c_str() : "no description",
               advice.c_str());
  return 1;
}
