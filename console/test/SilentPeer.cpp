// A bus peer that never answers: takes the bus name given as its argument on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS), then stops itself (SIGSTOP), so every call to the name waits out
// the caller's time-out. Killing it ends the calls in flight at once (the bus answers them).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/ipc/Connection.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: console_silent_peer <bus name>\n");
    return 2;
  }
  std::shared_ptr<platform::ipc::Connection> connection;
  if (!platform::ipc::Connection::OpenSystemBus(connection).Ok() ||
      !connection->RequestName(argv[1]).Ok()) {
    std::fprintf(stderr, "console_silent_peer: cannot own %s\n", argv[1]);
    return 1;
  }
  raise(SIGSTOP);
  for (;;) pause();
}
