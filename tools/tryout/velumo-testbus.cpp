// velumo-testbus: a private bus for the demo and for trying the services by hand.
//   velumo-testbus -- <program> [arguments]   runs the program with DBUS_SYSTEM_BUS_ADDRESS
//                                             pointing at a private bus; answers its exit code
//   velumo-testbus                            prints the bus address and keeps the bus until
//                                             interrupted (Ctrl+C) or terminated
// With VELUMO_HOME set, that folder is first set up for the try-out of this build (TryOut.h):
// its services start on demand and a simulated GSM modem answers while the bus runs.
// A program that the program started and left running (the wizard's "Launch the Velumo
// Console now") keeps the bus until it ends too (Adopted.h).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/StandardOptions.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/tryout/Adopted.h"
#include "tools/tryout/TryOut.h"

namespace {
constexpr const char kUsage[] = "usage: velumo-testbus [-- program [arguments]]\n";
}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-testbus", kUsage);
      asked >= 0)
    return asked;
  if (argc > 1 && std::strcmp(argv[1], "--") != 0) {
    return platform::process::RefuseCommandLine("velumo-testbus", kUsage,
                                                platform::process::UnknownArgument(argv[1]));
  }
  const std::vector<std::string> command(argv + std::min(argc, 2), argv + argc);
  if (!command.empty() && command[0].find('/') == std::string::npos) {
    return platform::process::RefuseCommandLine("velumo-testbus", kUsage,
                                                "give the program with its path: " + command[0]);
  }
  tools::testbus::PrivateBus bus;
  try {
    bus.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumo-testbus: %s\n", e.what());
    return 1;
  }
  std::unique_ptr<tools::tryout::TryOut> tryOut;
  if (const char* home = std::getenv("VELUMO_HOME"); home != nullptr && *home != '\0') {
    try {
      tryOut = std::make_unique<tools::tryout::TryOut>(tools::tryout::OwnBinDir());
      tryOut->Prepare();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velumo-testbus: %s\n", e.what());
      return 1;
    }
    for (const std::string& note : tryOut->Notes())
      std::fprintf(stderr, "velumo-testbus: %s\n", note.c_str());
  }
  if (command.empty()) {
    std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s\n", bus.Address().c_str());
    std::fflush(stdout);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
  }
  tools::tryout::AdoptOrphans();
  int code = 1;
  {
    tools::testbus::ChildProcess child(command);
    // A server the bus started and that ended meanwhile (one ends when idle) is reaped at once.
    while (!child.EndedWithin(1000, code)) tools::tryout::ReapEnded({bus.Pid(), child.Pid()});
  }
  tools::tryout::WaitForAdopted(bus.Pid(), [](const std::string& name, pid_t pid) {
    std::fprintf(stderr, "velumo-testbus: the bus stays until %s (%d), which the program started, "
                 "ends\n", name.c_str(), static_cast<int>(pid));
  });
  return code;
}
