#include "platform/ui/BackgroundPoll.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QSocketNotifier>

#include "platform/posix/RetryOnEintr.h"

namespace platform::ui {

// What the window's thread and the worker share. The answer passes under the lock (which also
// orders it for ThreadSanitizer: Qt's own locks are invisible to it); the eventfd only wakes
// the window's event loop and outlives both sides' use of it.
struct BackgroundPoll::Shared {
  std::mutex lock;
  std::function<void()> answer;
  bool answered = false;
  int wake = -1;
  ~Shared() {
    if (wake >= 0) close(wake);
  }
};

struct BackgroundPoll::Notifier {
  std::unique_ptr<QSocketNotifier> socket;
};

namespace {

// The works still running; the program's end waits for them, so that none runs into the
// static objects being destroyed.
class RunningWorks {
 public:
  static RunningWorks& Instance() {
    static RunningWorks works;
    return works;
  }
  void Add() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
  }
  void Remove() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_count == 0) m_idle.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
  }
  void WaitForNone() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_idle.wait(guard, [this] { return m_count == 0; });
  }
  // A program that did not call WaitForAll: at least the statics made before this one stand.
  ~RunningWorks() { WaitForNone(); }

 private:
  std::mutex m_lock;
  std::condition_variable m_idle;
  int m_count = 0;
};

void Wake(int fd) {
  const uint64_t one = 1;
  (void)platform::posix::RetryOnEintr([&] { return write(fd, &one, sizeof one); });
}

}  // namespace

BackgroundPoll::BackgroundPoll()
    : m_shared(std::make_shared<Shared>()), m_notifier(std::make_unique<Notifier>()) {
  m_shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_shared->wake < 0) throw std::runtime_error("eventfd failed for a background poll");
  m_notifier->socket = std::make_unique<QSocketNotifier>(m_shared->wake, QSocketNotifier::Read);
  QObject::connect(m_notifier->socket.get(), &QSocketNotifier::activated, m_notifier->socket.get(),
                   [this] { Deliver(); });
}

// The worker keeps the shared part; without the notifier nobody reads its answer.
BackgroundPoll::~BackgroundPoll() = default;

void BackgroundPoll::Launch(std::function<std::function<void()>()> work) {
  RunningWorks& works = RunningWorks::Instance();
  works.Add();
  std::shared_ptr<Shared> shared = m_shared;
  try {
    std::thread([shared, work = std::move(work), &works]() mutable {
      std::function<void()> answer = work();
      work = nullptr;
      {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->answer = std::move(answer);
        shared->answered = true;
      }
      Wake(shared->wake);
      shared.reset();
      works.Remove();
    }).detach();
  } catch (...) {
    works.Remove();
    m_inFlight = false;
    throw;
  }
}

int BackgroundPoll::Running() { return RunningWorks::Instance().Count(); }

void BackgroundPoll::WaitForAll() { RunningWorks::Instance().WaitForNone(); }

void BackgroundPoll::Deliver() {
  uint64_t count = 0;
  (void)platform::posix::RetryOnEintr([&] { return read(m_shared->wake, &count, sizeof count); });
  std::function<void()> answer;
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    if (!m_shared->answered) return;
    m_shared->answered = false;
    answer = std::move(m_shared->answer);
  }
  m_inFlight = false;
  if (answer) answer();
}

}  // namespace platform::ui
