#pragma once
// A kernel object that a thread can wait for: the callers' view of a Win32 wait handle.

#include "platform/com/HResult.h"

namespace platform::sync {

class Waitable {
 public:
  virtual ~Waitable() = default;
  // Waits up to `milliseconds` (INFINITE: no limit; 0: only tests the state). Answers
  // WAIT_OBJECT_0 when the object was obtained, WAIT_ABANDONED for a mutex whose owner ended
  // while holding it (the caller then owns it), WAIT_TIMEOUT, or WAIT_FAILED.
  [[nodiscard]] virtual DWORD Wait(DWORD milliseconds) = 0;
};

}  // namespace platform::sync
