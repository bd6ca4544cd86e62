#pragma once
// The stop request of the service manager: systemd stops a service with SIGTERM (and an
// interactive user with Ctrl+C, SIGINT). While a StopSignalWatch lives, either signal runs
// onStop on the message loop of the thread that made the watch (its thread-default GLib main
// context), never in the signal handler; onStop posts the quit message. Make it on the thread
// that runs the loop; at most one watch per process.

#include <functional>

namespace platform::service {

class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> onStop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void()> m_onStop;
  unsigned m_sources[2] = {0, 0};
};

}  // namespace platform::service
