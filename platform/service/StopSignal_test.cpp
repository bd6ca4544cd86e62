/*
 * Raises both signals in this process and runs a private GLib context until the callback has
 * counted each.
 */
#include "platform/service/StopSignal.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace platform::service {
namespace {

TEST(StopSignal, TermAndIntRunTheHandlerOnTheLoopThatWatches) {
  GMainContext* context = g_main_context_new();
  // Pushed before the watch is made, because the watch attaches to the thread-default context of
  // that moment.
  g_main_context_push_thread_default(context);
  int stops = 0;
  {
    StopSignalWatch watch([&] { ++stops; });
    raise(SIGTERM);
    while (stops == 0) g_main_context_iteration(context, TRUE);
    raise(SIGINT);
    while (stops == 1) g_main_context_iteration(context, TRUE);
  }
  EXPECT_EQ(stops, 2);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace platform::service
