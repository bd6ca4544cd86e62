#pragma once
// The run function of VelumoServer: builds the engine (which starts it), serves it on the
// system bus under com.korrinth.Velumo.Server, and runs the main thread's message loop until
// SIGTERM or SIGINT; then it stops serving and destroys the engine, which waits for the workers.
//
// Threads: call from the main thread before any other thread is started (the stop signals are
// blocked for the whole process and taken by a thread of their own).

#include <string>

#include "engine/CHandset.h"

namespace engine {

struct ServerOptions {
  HandsetTimings timings;
};

// Answers the process exit code: 0 after a normal stop, 1 when the bus could not be served
// (the reason goes to standard error and the event log).
int RunVelumoServer(const ServerOptions& options);

}  // namespace engine
