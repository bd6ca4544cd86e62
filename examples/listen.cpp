// Prints received messages as they arrive, from a GLib main loop.
//   listen [COUNT]   ends after COUNT messages (default: runs until killed)
#include <glib.h>
#include <velumo/VelumoListener.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

struct Printer : velumo::IVelumoListenerEvents {
  GMainLoop* loop = nullptr;
  int remaining = -1;
  void OnMessageReceived(std::shared_ptr<velumo::SMSMessage> message) override {
    std::printf("message from %s: %s\n", message->get_PhoneNumber().c_str(),
                message->get_Message().c_str());
    std::fflush(stdout);
    if (remaining > 0 && --remaining == 0) g_main_loop_quit(loop);
  }
  void OnNotificationReceived(std::shared_ptr<velumo::SMSNotification> notification) override {
    std::printf("notification about message %d: status %d\n", notification->get_MessageId(),
                static_cast<int>(notification->get_Status()));
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Printer printer;
  printer.remaining = -1;
  if (argc > 1) {
    // Digits alone: a count that cannot be read whole is refused, not taken as 0.
    const std::string_view text = argv[1];
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), printer.remaining);
    if (argc > 2 || text.empty() || text[0] == '-' || error != std::errc() ||
        end != text.data() + text.size()) {
      std::fprintf(stderr, "usage: listen [COUNT]\n  COUNT: messages to print before ending\n");
      return 2;
    }
  }
  printer.loop = g_main_loop_new(nullptr, FALSE);
  try {
    velumo::VelumoListener listener;
    listener.Advise(&printer);
    listener.AttachTo(nullptr);
    std::printf("listening\n");
    std::fflush(stdout);
    g_main_loop_run(printer.loop);
  } catch (const platform::com::ComError& e) {
    std::fprintf(stderr, "failed (0x%08X): %s\n", static_cast<unsigned>(e.Error()),
                 e.Description().c_str());
    return 1;
  }
  g_main_loop_unref(printer.loop);
  return 0;
}
