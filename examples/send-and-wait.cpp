// Sends one text message and waits for its outcome.
//   send-and-wait PHONE TEXT [WAIT_MS]
// Exit code 0 when the message was sent, 1 when it failed or no outcome came in time.
#include <velumo/Velumo.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: send-and-wait PHONE TEXT [WAIT_MS]\n");
    return 2;
  }
  const int32_t wait = argc > 3 ? std::atoi(argv[3]) : 60000;
  try {
    velumo::Velumo client;
    // The send returns once the status is final or the wait is over.
    const int32_t id = client.SendMessage(argv[1], argv[2], wait);
    const EnumJobStatus status = client.GetSendStatus(id);
    std::printf("message %d status %d\n", id, static_cast<int>(status));
    return status == jsSent || status == jsSentNotConfirmed ? 0 : 1;
  } catch (const platform::com::ComError& e) {
    std::fprintf(stderr, "failed (0x%08X): %s\n", static_cast<unsigned>(e.Error()),
                 e.Description().c_str());
    return 1;
  }
}
