#pragma once
// For tests: holds a CMutex on another thread (a handset worker inside a trace write, say)
// from construction until Release or destruction.

#include <thread>

#include "foundation/sync/CMutex.h"
#include "platform/sync/Event.h"

namespace foundation::sync::testing {

class MutexHolder {
 public:
  explicit MutexHolder(CMutex& mutex)
      : m_thread([this, &mutex] {
          mutex.Wait(INFINITE);
          m_holding.Set();
          (void)m_release.Wait(INFINITE);
          mutex.Release();
        }) {
    (void)m_holding.Wait(INFINITE);
  }
  ~MutexHolder() {
    m_release.Set();
    m_thread.join();
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  void Release() { m_release.Set(); }

 private:
  platform::sync::Event m_holding{true, false};
  platform::sync::Event m_release{true, false};
  std::thread m_thread;
};

}  // namespace foundation::sync::testing
