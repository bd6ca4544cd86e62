#pragma once
// The one retry of a system call that a signal interrupted. Header-only, so that the test
// peers and tools use it without linking the foundation.

#include <cerrno>

namespace platform::posix {

// Calls `call` again while it fails with EINTR (answers -1 with errno EINTR); answers its
// last result, with errno as that call left it. Everything else (EAGAIN, short reads and
// writes, deadlines) stays with the caller; a call that waits until a deadline computes its
// time-out inside `call`, so that each retry waits only for what is left.
template <typename Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace platform::posix
