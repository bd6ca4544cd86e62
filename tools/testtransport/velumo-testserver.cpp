// The server with the test transport: VelumoServer's entry (with its built-in transports), plus
// the transport type "Test" and shorter poll waits for tests, benchmarks and the demo. Never
// installed. Registered like VelumoServer (-RegServer), under VelumoServer's identity.
//
//   velumo-testserver [--poll-ms N] [--disabled-ms N] [--failure-ms N] [--stranded-s N]
//                     [--recovery-hold-s N] [--script-timeout-ms N] [--stop-drain-ms N]
//                     [--idle-check-ms N] [--quick-job-ms N] [--condition-quiet-ms N]
//                     [--hold-release FILE [--hold-release-calls N]]
//                     [-RegServer|-UnregServer]
//
// --hold-release: once the server has decided to end, it writes FILE and keeps its bus name
// until N calls (1 when not given) have reached it, so that a test can make a call land
// between the decision and the release.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/ServerHost.h"
#include "engine/transports/BuiltInTransports.h"
#include "platform/process/NumericOption.h"
#include "platform/process/StandardOptions.h"
#include "tools/testtransport/TestTransport.h"

namespace {

constexpr const char kUsage[] =
    "usage: velumo-testserver [--poll-ms N] [--disabled-ms N] [--failure-ms N] [--stranded-s N]\n"
    "                         [--recovery-hold-s N] [--script-timeout-ms N] [--stop-drain-ms N]\n"
    "                         [--idle-check-ms N] [--hold-release FILE [--hold-release-calls N]]\n"
    "                         [-RegServer|-UnregServer]\n"
    "  N: 0 to 4294967295\n";

int Refuse(const std::string& what) {
  return platform::process::RefuseCommandLine("velumo-testserver", kUsage, what);
}

}  // namespace

int main(int argc, char** argv) {
  engine::ServerOptions options;
  std::string holdFile;
  size_t holdCalls = 1;
  std::vector<char*> moduleArgs = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      moduleArgs.push_back(argv[i]);  // the service host module's switches
      continue;
    }
    if (i + 1 >= argc) return Refuse(option + " needs a value");
    if (option == "--hold-release") {
      holdFile = argv[++i];
      continue;
    }
    const char* text = argv[++i];
    const std::optional<long long> number = platform::process::ReadNumber(text, 0, UINT32_MAX);
    if (!number) return Refuse(platform::process::NotANumberIn(option, text, 0, UINT32_MAX));
    const auto value = static_cast<uint32_t>(*number);
    if (option == "--hold-release-calls") {
      holdCalls = value;
    } else if (option == "--poll-ms") {
      options.timings.pollMs = value;
    } else if (option == "--disabled-ms") {
      options.timings.disabledMs = value;
    } else if (option == "--failure-ms") {
      options.timings.databaseFailureMs = value;
    } else if (option == "--stranded-s") {
      options.timings.strandedClaimSeconds = static_cast<int32_t>(value);
    } else if (option == "--recovery-hold-s") {
      options.timings.transportRecoveryHoldSeconds = static_cast<int32_t>(value);
    } else if (option == "--idle-check-ms") {
      options.idleCheckMs = value;
    } else if (option == "--script-timeout-ms") {
      options.timings.scriptTimeoutMs = value;
    } else if (option == "--stop-drain-ms") {
      options.timings.stopDrainMs = value;
    } else if (option == "--quick-job-ms") {
      options.timings.quickJobMs = value;
    } else if (option == "--condition-quiet-ms") {
      options.timings.conditionQuiet = std::chrono::milliseconds(value);
    } else {
      return Refuse("unknown option " + option);
    }
  }
  if (!holdFile.empty()) {
    options.holdRelease = [holdFile, holdCalls, told = false](size_t callsHeld) mutable {
      if (!told) told = static_cast<bool>(std::ofstream(holdFile) << "ending\n");
      return callsHeld < holdCalls;
    };
  }
  engine::RegisterBuiltInTransports();
  tools::testtransport::RegisterTestTransportKind();
  moduleArgs.push_back(nullptr);
  return engine::RunVelumoServer(static_cast<int>(moduleArgs.size() - 1), moduleArgs.data(),
                                 options);
}
