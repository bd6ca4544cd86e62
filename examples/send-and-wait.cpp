// Sends one text message and waits for its outcome.
//   send-and-wait PHONE TEXT [WAIT_MS]
// Exit code 0 when the message was sent, 1 when it failed or no outcome came in time.
#include <velumo/Velumo.h>

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  int32_t wait = 60000;
  if (argc > 3) {
    // Digits alone: a wait that cannot be read whole is refused, not taken as 0 ("abc") or in
    // part ("5s").
    const std::string_view text = argv[3];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wait);
    if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size())
      argc = 0;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr,
                 "usage: send-and-wait PHONE TEXT [WAIT_MS]\n"
                 "  WAIT_MS: milliseconds, 0 to 2147483647\n");
    return 2;
  }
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
