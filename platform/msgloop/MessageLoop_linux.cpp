/*
 * Runs a thread's message queue as a custom source on a private GLib context. Post appends under
 * the lock and wakes the context; an iteration started by Run or PeekAndDispatchOne then takes the
 * message out and invokes it on the owner thread. Exceptions are held in Impl during the iteration
 * and rethrown after it. A thread-local slot owns the loop and, at thread end, closes the queue
 * for holders of the shared pointer that remain.
 */
#include "platform/msgloop/MessageLoop.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace platform::msgloop {

struct MessageLoop::Impl {
  GMainContext* context = nullptr;
  GSource* queueSource = nullptr;
  std::mutex lock;  // guards queue and ownerEnded
  std::deque<Message> queue;
  bool ownerEnded = false;
  // Set by the message that PostQuit queues and cleared by Run, both on the owner thread, so the
  // lock does not cover it.
  bool quitRequested = false;
  int exitCode = 0;
  std::exception_ptr escaped;  // an exception thrown by a message, rethrown to the pumping caller
  std::map<uint32_t, GSource*> timers;
  uint32_t nextTimerId = 1;

  bool HasMessages() {
    std::lock_guard<std::mutex> guard(lock);
    return !queue.empty();
  }

  // An exception must not unwind through GLib's C frames. The first one is kept until the
  // iteration is over; others thrown before then are dropped.
  void Invoke(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      if (!escaped) escaped = std::current_exception();
    }
  }

  void RethrowEscaped() {
    if (escaped) {
      std::exception_ptr e = escaped;
      // Cleared before the throw, or the next pump would raise the same exception again.
      escaped = nullptr;
      std::rethrow_exception(e);
    }
  }
};

namespace {

// The posted-message queue as a GLib source: ready while the queue holds a message, and each
// dispatch takes exactly one, so that one iteration serves one posted message.
struct QueueSource {
  // Must stay the first member: GLib allocates the whole struct and hands it back as a GSource
  // pointer, which the callbacks cast.
  GSource base;
  MessageLoop::Impl* impl;
};

gboolean QueuePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<QueueSource*>(source)->impl->HasMessages();
}

gboolean QueueCheck(GSource* source) {
  return reinterpret_cast<QueueSource*>(source)->impl->HasMessages();
}

gboolean QueueDispatch(GSource* source, GSourceFunc, gpointer) {
  MessageLoop::Impl* impl = reinterpret_cast<QueueSource*>(source)->impl;
  MessageLoop::Message message;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    // Readiness was judged under an earlier lock, so the queue is tested again. Continuing keeps
    // the source attached.
    if (impl->queue.empty()) return G_SOURCE_CONTINUE;
    message = std::move(impl->queue.front());
    impl->queue.pop_front();
  }
  // Runs with the lock released, so the message can itself post or pump without a deadlock.
  impl->Invoke(message);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

struct TimerClosure {
  MessageLoop::Impl* impl;
  std::function<void()> onTimer;
};

gboolean TimerFired(gpointer data) {
  auto* closure = static_cast<TimerClosure*>(data);
  // GLib keeps the closure alive during the dispatch, so onTimer may kill its own timer.
  closure->impl->Invoke(closure->onTimer);
  return G_SOURCE_CONTINUE;
}

void FreeTimer(gpointer data) { delete static_cast<TimerClosure*>(data); }

}  // namespace

// Owns the thread's loop; when the thread ends, later posts fail and queued messages are dropped.
struct detail::ThreadSlot {
  std::shared_ptr<MessageLoop> loop;
  ~ThreadSlot();
};

namespace {
thread_local detail::ThreadSlot t_slot;
}  // namespace

MessageLoop::MessageLoop() : m_impl(std::make_unique<Impl>()) {
  m_impl->context = g_main_context_new();
  m_impl->queueSource = g_source_new(&g_queueFuncs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(m_impl->queueSource)->impl = m_impl.get();
  // A message that waits while serving messages (a lock inside a call) must let the next
  // message in, as a nested message pump does on Windows.
  g_source_set_can_recurse(m_impl->queueSource, TRUE);
  g_source_attach(m_impl->queueSource, m_impl->context);
  // Acts on the calling thread and is undone in ~ThreadSlot, not in ~MessageLoop, because the last
  // shared pointer may be dropped on another thread.
  g_main_context_push_thread_default(m_impl->context);
}

MessageLoop::~MessageLoop() {
  for (auto& [id, source] : m_impl->timers) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_source_destroy(m_impl->queueSource);
  g_source_unref(m_impl->queueSource);
  g_main_context_unref(m_impl->context);
}

detail::ThreadSlot::~ThreadSlot() {
  if (!loop) return;
  MessageLoop::Impl* impl = loop->m_impl.get();
  std::deque<MessageLoop::Message> dropped;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->ownerEnded = true;
    // Swapped out so that the messages are destroyed after the lock is released; a captured object
    // whose destructor posts gets false instead of a deadlock.
    dropped.swap(impl->queue);
  }
  g_main_context_pop_thread_default(impl->context);
  loop.reset();
}

std::shared_ptr<MessageLoop> MessageLoop::ForCurrentThread() {
  if (!t_slot.loop) t_slot.loop.reset(new MessageLoop());
  return t_slot.loop;
}

std::shared_ptr<MessageLoop> MessageLoop::Current() { return t_slot.loop; }

bool MessageLoop::Post(Message message) {
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Tested under the lock that sets it, so a message is either queued before the thread's end
    // and dropped there, or refused.
    if (m_impl->ownerEnded) return false;
    m_impl->queue.push_back(std::move(message));
  }
  // Run may be blocked in a poll without a time limit and would not notice the new message.
  g_main_context_wakeup(m_impl->context);
  return true;
}

bool MessageLoop::PostQuit(int exitCode) {
  Impl* impl = m_impl.get();
  // Being an ordinary message, it keeps its place: with A, quit 3 and B queued, A runs, Run
  // returns 3 and B waits for the next pump.
  return Post([impl, exitCode] {
    impl->quitRequested = true;
    impl->exitCode = exitCode;
  });
}

int MessageLoop::Run() {
  while (!m_impl->quitRequested) {
    g_main_context_iteration(m_impl->context, TRUE);
    m_impl->RethrowEscaped();
  }
  // Reset so that a later Run serves messages again instead of returning at once.
  m_impl->quitRequested = false;
  return m_impl->exitCode;
}

bool MessageLoop::PeekAndDispatchOne() {
  const bool dispatched = g_main_context_iteration(m_impl->context, FALSE) != FALSE;
  m_impl->RethrowEscaped();
  return dispatched;
}

bool MessageLoop::QuitRequested() const { return m_impl->quitRequested; }

uint32_t MessageLoop::SetTimer(uint32_t milliseconds, std::function<void()> onTimer) {
  const uint32_t id = m_impl->nextTimerId++;
  GSource* source = g_timeout_source_new(milliseconds);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, TimerFired, new TimerClosure{m_impl.get(), std::move(onTimer)},
                        FreeTimer);
  g_source_attach(source, m_impl->context);
  // The map keeps the creation reference, beside the one the context took on attaching; KillTimer
  // or the destructor gives it up.
  m_impl->timers[id] = source;
  return id;
}

bool MessageLoop::KillTimer(uint32_t id) {
  auto it = m_impl->timers.find(id);
  if (it == m_impl->timers.end()) return false;
  // Destroying detaches the source from the context so it no longer fires; the unref then releases
  // the map's reference.
  g_source_destroy(it->second);
  g_source_unref(it->second);
  m_impl->timers.erase(it);
  return true;
}

}  // namespace platform::msgloop
