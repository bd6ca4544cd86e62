#include "clientapi/ListenerTimer.h"

#include <errno.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <string>

#include "foundation/errors/ErrorReporting.h"
#include "platform/posix/RetryOnEintr.h"

namespace velumo::detail {

namespace {

void Arm(int fd, uint32_t periodMs) {
  itimerspec spec{};
  spec.it_interval.tv_sec = periodMs / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
  spec.it_value = spec.it_interval;
  if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
    ThrowCOMError(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                  std::string("Could not set the listener timer: ") + strerror(errno));
  }
}

}  // namespace

ListenerTimer::ListenerTimer() : m_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (m_fd < 0) {
    ThrowCOMError(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                  std::string("Could not create the listener timer: ") + strerror(errno));
  }
}

ListenerTimer::~ListenerTimer() { close(m_fd); }

void ListenerTimer::Start(uint32_t periodMs) {
  if (m_running) return;
  Arm(m_fd, periodMs == 0 ? 1 : periodMs);
  m_running = true;
}

void ListenerTimer::Stop() {
  if (!m_running) return;
  Arm(m_fd, 0);  // a zero value disarms, and drops expirations not yet read
  m_running = false;
}

bool ListenerTimer::Consume() {
  uint64_t expirations = 0;
  const ssize_t n =
      platform::posix::RetryOnEintr([&] { return read(m_fd, &expirations, sizeof expirations); });
  return n == static_cast<ssize_t>(sizeof expirations) && expirations > 0;
}

}  // namespace velumo::detail
