/*
 * Turns SIGTERM and SIGINT into GLib sources on the creating thread's context, both calling the
 * one stored callback.
 */
#include "platform/service/StopSignal.h"

#include <glib-unix.h>
#include <signal.h>

namespace platform::service {
namespace {

gboolean OnSignal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Keeps the source, so a second signal runs the callback again.
  return G_SOURCE_CONTINUE;
}

unsigned Watch(int signal, std::function<void()>* onStop) {
  GSource* source = g_unix_signal_source_new(signal);
  g_source_set_callback(source, OnSignal, onStop, nullptr);
  // The thread-default context, not the global one: the loop of this thread serves it.
  unsigned id = g_source_attach(source, g_main_context_get_thread_default());
  // The context holds its own reference after attaching.
  g_source_unref(source);
  return id;
}

void Remove(unsigned id) {
  GSource* source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), id);
  if (source != nullptr) g_source_destroy(source);
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
  // The sources keep this member's address, so it must outlive them.
  m_sources[0] = Watch(SIGTERM, &m_onStop);
  m_sources[1] = Watch(SIGINT, &m_onStop);
}

StopSignalWatch::~StopSignalWatch() {
  // Source ids belong to one context: destroy the watch under the same thread-default context.
  Remove(m_sources[0]);
  Remove(m_sources[1]);
}

}  // namespace platform::service
