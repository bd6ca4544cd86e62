// A client core in a process of its own, for the tests:
//   config          builds the core; prints "outgoing=<0|1> incoming=<0|1>"
//   collect         fetches received messages (each a try of WaitForMessage(0)) until three
//                   tries in a row find nothing; prints each message's text on a line
//   send <n>        sends n text messages without waiting; prints each one's identifier on a
//                   line
//   hold <file>     takes the next received message and, inside its handler, writes its text
//                   to <file> and waits until the process is killed (prints "none" when none
//                   is waiting)
// A failure prints "error <HRESULT as 8 hex digits> <description>" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/CVelumoClientCore.h"
#include "platform/com/ComError.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    CVelumoClientCore core;
    if (command == "config") {
      std::printf("outgoing=%d incoming=%d\n", core.IsOutgoingQueueEnabled() ? 1 : 0,
                  core.IsIncomingQueueEnabled() ? 1 : 0);
      return 0;
    }
    if (command == "collect") {
      ReceivedMessageRecord record;
      for (int empty = 0; empty < 3;) {
        if (core.WaitForMessage(0, record)) {
          std::printf("%s\n", record.UserData.c_str());
          empty = 0;
        } else {
          ++empty;
        }
      }
      return 0;
    }
    if (command == "send" && argc > 2) {
      for (int n = std::atoi(argv[2]), i = 1; i <= n; ++i) {
        const int32_t id = core.SendTextMessage("+447700900" + std::to_string(100 + i),
                                                "probe " + std::to_string(i), 0, "", "");
        std::printf("%d\n", static_cast<int>(id));
      }
      return 0;
    }
    if (command == "hold" && argc > 2) {
      const std::string file = argv[2];
      if (!core.HandleNextMessage([&](const ReceivedMessageRecord& record) {
            const std::string partial = file + ".partial";
            if (FILE* out = std::fopen(partial.c_str(), "w")) {
              std::fputs(record.UserData.c_str(), out);
              std::fclose(out);
              std::rename(partial.c_str(), file.c_str());
            }
            for (;;) pause();
          })) {
        std::printf("none\n");
      }
      return 0;
    }
    std::printf("error 80070057 unknown command\n");
    return 2;
  } catch (const platform::com::ComError& e) {
    std::printf("error %08X %s\n", static_cast<unsigned>(e.Error()), e.Description().c_str());
    return 1;
  }
}
