// The e-mail gateway with short waits, for the tests and the demo. Never installed.
// Registered like VelumoEmail (-RegServer), under its identity.
//
//   velumo-testemail [--mail-ms N] [--pass-ms N] [--client-poll-ms N] [--report-retry-ms N]
//                    [-RegServer|-UnregServer]
//
// --mail-ms: every mail and socket time-out; --pass-ms: the processors' waits between passes
// and attempts; --client-poll-ms: the client object's polls; --report-retry-ms: the first wait
// of a report e-mail the relay could not take.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "emailgw/service/EmailHost.h"
#include "platform/process/NumericOption.h"
#include "platform/process/StandardOptions.h"

namespace {

constexpr const char kUsage[] =
    "usage: velumo-testemail [--mail-ms N] [--pass-ms N] [--client-poll-ms N] "
    "[-RegServer|-UnregServer]\n"
    "  N: 0 to 4294967295\n";

int Refuse(const std::string& what) {
  return platform::process::RefuseCommandLine("velumo-testemail", kUsage, what);
}

}  // namespace

int main(int argc, char** argv) {
  GatewayTimings timings;
  ClientTimings client;
  std::vector<char*> moduleArgs = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      moduleArgs.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) return Refuse(option + " needs a value");
    const char* text = argv[++i];
    const std::optional<long long> number = platform::process::ReadNumber(text, 0, UINT32_MAX);
    if (!number) return Refuse(platform::process::NotANumberIn(option, text, 0, UINT32_MAX));
    const auto value = static_cast<uint32_t>(*number);
    if (option == "--mail-ms") {
      EmailTimeouts mail;
      mail.connectMs = value;
      mail.smtp = {value, value, value, value, value, value, value};
      mail.builtIn = {value, value, value, value};
      timings.tests = timings.alerts = timings.incoming.mail = timings.outgoing.mail = mail;
    } else if (option == "--pass-ms") {
      timings.incoming.attemptDelayMs = value;
      timings.incoming.idleWaitMs = value;
      timings.outgoing.passWaitMs = value;
    } else if (option == "--report-retry-ms") {
      timings.outgoing.reportFirstRetryMs = value;
    } else if (option == "--client-poll-ms") {
      client.pollMs = value;
      client.engineMessageWaitMs = value;
    } else {
      return Refuse("unknown option " + option);
    }
  }
  moduleArgs.push_back(nullptr);
  return emailgw::RunVelumoEmail(static_cast<int>(moduleArgs.size() - 1), moduleArgs.data(),
                                 timings, client);
}
