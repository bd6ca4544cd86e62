// The e-mail gateway with short waits, for the tests and the demo. Never installed.
// Registered like VelumoEmail (-RegServer), under its identity.
//
//   velumo-testemail [--mail-ms N] [--pass-ms N] [--client-poll-ms N] [-RegServer|-UnregServer]
//
// --mail-ms: every mail and socket time-out; --pass-ms: the processors' waits between passes
// and attempts; --client-poll-ms: the client object's polls.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emailgw/service/EmailHost.h"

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
    if (i + 1 >= argc) {
      std::fprintf(stderr, "velumo-testemail: %s needs a value\n", option.c_str());
      return 2;
    }
    const uint32_t value = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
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
    } else if (option == "--client-poll-ms") {
      client.pollMs = value;
      client.engineMessageWaitMs = value;
    } else {
      std::fprintf(stderr, "velumo-testemail: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  moduleArgs.push_back(nullptr);
  return emailgw::RunVelumoEmail(static_cast<int>(moduleArgs.size() - 1), moduleArgs.data(),
                                 timings, client);
}
