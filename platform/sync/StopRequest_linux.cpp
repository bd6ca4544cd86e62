#include "platform/sync/StopRequest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/posix/RetryOnEintr.h"

namespace platform::sync {

namespace {

bool WaitReadable(int fd, DWORD milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  pollfd p{fd, POLLIN, 0};
  return posix::RetryOnEintr([&] {
           int timeout = -1;
           if (milliseconds != INFINITE) {
             auto left = std::chrono::ceil<std::chrono::milliseconds>(
                 deadline - std::chrono::steady_clock::now());
             timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
           }
           return poll(&p, 1, timeout);
         }) > 0;
}

}  // namespace

StopRequest::StopRequest() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without its descriptor no stop could end a wait: no object, as with any failed resource.
  if (m_fd < 0) throw std::system_error(errno, std::system_category(), "eventfd");
}

StopRequest::~StopRequest() { close(m_fd); }

// The counter is never read while requested, so the descriptor stays readable.
void StopRequest::Request() { (void)eventfd_write(m_fd, 1); }

void StopRequest::Reset() {
  eventfd_t value;
  (void)eventfd_read(m_fd, &value);
}

bool StopRequest::IsRequested() const { return WaitReadable(m_fd, 0); }

DWORD StopRequest::Wait(DWORD milliseconds) {
  return WaitReadable(m_fd, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace platform::sync
