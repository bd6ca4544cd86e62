#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/sync/Event.h"
#include "platform/sync/Mutex.h"
#include "platform/sync/TickCount.h"

namespace platform::sync {

uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// ---- Event ----

Event::Event(bool manualReset, bool initiallySignalled)
    : m_manualReset(manualReset), m_signalled(initiallySignalled) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = true;
  }
  if (m_manualReset) {
    m_changed.notify_all();
  } else {
    m_changed.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_signalled = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_signalled;
}

DWORD Event::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  auto signalled = [this] { return m_signalled; };
  if (milliseconds == INFINITE) {
    m_changed.wait(guard, signalled);
  } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), signalled)) {
    return WAIT_TIMEOUT;
  }
  if (!m_manualReset) m_signalled = false;
  return WAIT_OBJECT_0;
}

// ---- Mutex ----
// A robust recursive pthread mutex: robustness gives the abandoned state (EOWNERDEAD when
// the owner thread ended), recursion the re-entrance of the owner.

struct Mutex::Impl {
  pthread_mutex_t mutex;
};

namespace {

#if defined(__SANITIZE_THREAD__)
// This compiler's ThreadSanitizer does not intercept pthread_mutex_clocklock, so it would not
// see the lock taken and would report every access it guards; its build waits on the wall clock.
constexpr clockid_t kTimedLockClock = CLOCK_REALTIME;
int TimedLock(pthread_mutex_t* mutex, const timespec* deadline) {
  return pthread_mutex_timedlock(mutex, deadline);
}
#else
// The monotonic clock, so that a change of the wall clock does not stretch or cut the wait.
constexpr clockid_t kTimedLockClock = CLOCK_MONOTONIC;
int TimedLock(pthread_mutex_t* mutex, const timespec* deadline) {
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
}
#endif

}  // namespace

Mutex::Mutex() : m_impl(std::make_unique<Impl>()) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&m_impl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_impl->mutex); }

DWORD Mutex::Wait(DWORD milliseconds) {
  int rc;
  if (milliseconds == INFINITE) {
    rc = pthread_mutex_lock(&m_impl->mutex);
  } else if (milliseconds == 0) {
    rc = pthread_mutex_trylock(&m_impl->mutex);
  } else {
    timespec deadline{};
    clock_gettime(kTimedLockClock, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = TimedLock(&m_impl->mutex, &deadline);
  }
  switch (rc) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // We own it now; mark it usable again so that later waits succeed normally.
      pthread_mutex_consistent(&m_impl->mutex);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return WAIT_FAILED;
  }
}

bool Mutex::Release() { return pthread_mutex_unlock(&m_impl->mutex) == 0; }

}  // namespace platform::sync
