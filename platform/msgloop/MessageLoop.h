#pragma once
// A thread's message queue and loop, in place of the Win32 thread message queue, WM_QUIT and
// thread timers. Each loop owns a GLib main context that is made the thread-default context of
// its thread, so that other GLib users on the thread (bus calls, for example) are served by the
// same loop and by the waits that serve messages.
//
// Thread rules: a loop belongs to the thread that created it (ForCurrentThread); only that
// thread runs or pumps it and sets timers. Post and PostQuit may be called from any thread
// through the shared pointer, also after the owner thread ended (they then answer false).

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::msgloop {

namespace detail {
struct ThreadSlot;
}

class MessageLoop {
 public:
  using Message = std::function<void()>;

  // The calling thread's loop, created on first use.
  static std::shared_ptr<MessageLoop> ForCurrentThread();
  // The calling thread's loop, or null when the thread has none (no message queue).
  static std::shared_ptr<MessageLoop> Current();

  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Queues a message; it runs on the owner thread. False once the owner thread has ended.
  bool Post(Message message);
  // Asks Run to return with the given code once the messages before it were dispatched.
  bool PostQuit(int exitCode = 0);

  // Serves messages, timers and the context's other sources until a quit message; answers
  // its code. A quit message that a message-serving wait took is not lost: Run returns at once.
  int Run();
  // Dispatches at most one pending posted message (or a due timer or another source that is
  // ready) without blocking; true when something was dispatched.
  bool PeekAndDispatchOne();
  // True once a quit message was dispatched and Run has not yet returned for it.
  bool QuitRequested() const;

  // A repeating timer of the owner thread (SetTimer without a window); returns its id, never 0.
  uint32_t SetTimer(uint32_t milliseconds, std::function<void()> onTimer);
  // False when there is no such timer.
  bool KillTimer(uint32_t id);

  struct Impl;  // opaque

 private:
  friend struct detail::ThreadSlot;
  MessageLoop();
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::msgloop
