#pragma once
// The program entry of VelumoServer (and of the test server): the service host module with the
// one class SMSEngine, served on the bus under com.korrinth.Velumo.Server. The command line is
// the module's ("-RegServer", "-UnregServer", "-Service"); without a switch the registered
// program runs as the service, or as a local server: started by hand it runs until SIGTERM or
// SIGINT; started by the bus it ends when no client holds it and the engine has no work (jobs
// or received messages in its mailboxes, or enabled handsets polling while it runs).
// The engine is a singleton built when the class objects are registered (its work starts then)
// and destroyed when they are revoked (its destruction waits for the workers). A stop (SIGTERM,
// systemd's stop) first drains the engine while the bus name is still owned and calls are
// served; the queue outcomes the workers could not write are kept in the state folder
// (KeptOutcomes) and written by the next start.
//
// Threads: call from the main thread, before any other thread is started.

#include <functional>

#include "engine/handset/CHandset.h"
#include "foundation/service/CServiceHostModule.h"

namespace engine {

struct ServerOptions {
  HandsetTimings timings;
  uint32_t idleCheckMs = 0;  // 0: the module's default
  // For tests: ServiceHostSettings::holdRelease.
  std::function<bool(size_t callsHeld)> holdRelease;
};

// The service's names: AppID, type library, unit and bus name.
ServiceHostSettings VelumoServerHostSettings();

// Answers the process exit code.
int RunVelumoServer(int argc, char** argv, const ServerOptions& options);

}  // namespace engine
