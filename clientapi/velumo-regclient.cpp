// velumo-regclient: writes the client library's classes into the class registry, or removes
// them. Usage: velumo-regclient -RegServer | -UnregServer (either case, "-" or "/").
#include <strings.h>

#include <cstdio>

#include "velumo/Registration.h"
#include "platform/process/StandardOptions.h"

namespace {
constexpr const char kUsage[] = "usage: velumo-regclient -RegServer | -UnregServer\n";
}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-regclient", kUsage);
      asked >= 0)
    return asked;
  const char* option = argc == 2 && (argv[1][0] == '-' || argv[1][0] == '/') ? argv[1] + 1 : "";
  const bool reg = strcasecmp(option, "RegServer") == 0;
  if (!reg && strcasecmp(option, "UnregServer") != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    if (reg) {
      velumo::RegisterServer();
    } else {
      velumo::UnregisterServer();
    }
  } catch (const platform::com::ComError& e) {
    std::fprintf(stderr, "velumo-regclient: %s (0x%08X)\n", e.Description().c_str(),
                 static_cast<unsigned>(e.Error()));
    return 1;
  }
  return 0;
}
