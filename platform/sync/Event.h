#pragma once
// A Win32-style event: manual-reset (stays signalled until Reset, releases every waiter) or
// auto-reset (each Set releases one waiter, the successful wait resets it). Any thread may
// Set, Reset or Wait. Waits use the monotonic clock.

#include <condition_variable>
#include <mutex>

#include "platform/sync/Waitable.h"

namespace platform::sync {

class Event : public Waitable {
 public:
  Event(bool manualReset, bool initiallySignalled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // WAIT_OBJECT_0 when signalled within the time, else WAIT_TIMEOUT.
  [[nodiscard]] DWORD Wait(DWORD milliseconds) override;
  // The state, without waiting or resetting.
  bool IsSet() const;

 private:
  const bool m_manualReset;
  bool m_signalled;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
};

}  // namespace platform::sync
