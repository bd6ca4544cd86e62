/*
 * Hands work from other threads to a GLib main loop on its own thread. Run passes a job to the
 * loop's context and blocks until RunJob marks it finished; the destructor joins before freeing
 * the context.
 */
#include "tools/testbus/LoopThread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tools::testbus {

struct LoopThread::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
};

LoopThread::LoopThread() : m_impl(std::make_unique<Impl>()) {
  m_impl->thread = std::thread([impl = m_impl.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    // Let sources that were queued last (released watches, closed connections) finish.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl->context);
  });
}

LoopThread::~LoopThread() {
  g_main_loop_quit(m_impl->loop);
  m_impl->thread.join();
  g_main_loop_unref(m_impl->loop);
  g_main_context_unref(m_impl->context);
}

namespace {
struct Job {
  const std::function<void()>* work;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

gboolean RunJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  (*job->work)();
  // Held through the notify: the job lives on Run's stack, and Run could otherwise wake, return
  // and destroy it first.
  std::lock_guard<std::mutex> lock(job->mutex);
  job->finished = true;
  job->done.notify_one();
  return G_SOURCE_REMOVE;
}
}  // namespace

void LoopThread::Run(const std::function<void()>& work) {
  Job job;
  job.work = &work;
  // On the loop's own thread GLib runs the job at once, so a nested Run finds it finished and does
  // not deadlock.
  g_main_context_invoke(m_impl->context, RunJob, &job);
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&] { return job.finished; });
}

}  // namespace tools::testbus
