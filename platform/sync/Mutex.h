#pragma once
// A Win32-style mutex: unnamed, not owned at creation, re-entrant for the thread that owns
// it (each Wait that obtains it needs one Release). When the owning thread ends while holding
// it, the next Wait obtains it and answers WAIT_ABANDONED, as on Windows.

#include <memory>

#include "platform/sync/Waitable.h"

namespace platform::sync {

class Mutex : public Waitable {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  [[nodiscard]] DWORD Wait(DWORD milliseconds) override;
  // False when the calling thread does not own the mutex (ERROR_NOT_OWNER on Windows).
  bool Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::sync
