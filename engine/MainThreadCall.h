#pragma once
// Runs work on the engine's main thread for another thread and waits for it, as a call into
// the engine's single-threaded apartment would: the engine's state is touched only on the main
// thread, and the health monitor reaches the engine's methods this way.
//
// Threads: made and destroyed on the main thread. Run may be called from any thread; on the
// main thread itself it runs the work directly. Work posted after Close (or after the object
// is gone) is dropped when it comes up, so a late message never reaches a destroyed engine.
// The work may still run after Run gave up: it must hold what it writes (a shared result),
// never refer to the caller's stack.
// Failures: Run answers false when the work did not finish within the time or `abandon` said
// so while waiting; an exception of the work reaches the caller of Run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform::msgloop {
class MessageLoop;
}

class MainThreadCall {
 public:
  // Binds to the calling thread's message loop, making it when the thread has none.
  MainThreadCall();
  ~MainThreadCall();
  MainThreadCall(const MainThreadCall&) = delete;
  MainThreadCall& operator=(const MainThreadCall&) = delete;

  // From now on posted work is dropped and waiting callers give up. Main thread.
  void Close();

  bool Run(const std::function<void()>& work, uint32_t timeoutMs,
           const std::function<bool()>& abandon = {});

 private:
  std::shared_ptr<platform::msgloop::MessageLoop> m_loop;
  std::thread::id m_owner;
  // Cleared by Close; posted work and waiting callers hold it. Set once: other threads copy
  // the pointer while the main thread closes.
  std::shared_ptr<std::atomic<bool>> m_open;
};
