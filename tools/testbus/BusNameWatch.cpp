/*
 * Follows one bus name through a private GMainContext and records what it sees in two flags that
 * go from false to true and stay there. The constructor subscribes to the bus's owner changes
 * first and then asks for the present owner, so the two together leave no gap. Signals wait on the
 * context until something iterates it, which SawWithin does, and WaitFor by calling it. The
 * context is pushed as thread default around each use and popped after it, so the pushes and pops
 * must stay paired on one thread.
 */
#include "tools/testbus/BusNameWatch.h"

#include <gio/gio.h>

#include <chrono>

#include "tools/testbus/OwnBusConnection.h"
#include "tools/testing/ProgressWait.h"

namespace tools::testbus {

struct BusNameWatch::State {
  std::string name;
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  bool hadOwner = false;
  bool hadNoOwner = false;
};

namespace {

void OwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, gpointer data) {
  auto* state = static_cast<BusNameWatch::State*>(data);
  const gchar* name = nullptr;
  const gchar* newOwner = nullptr;
  // The & formats borrow the strings from parameters, so they are valid only during this callback.
  // The old owner is skipped: a handover from one owner to another counts as an owner seen and not
  // as a moment without one.
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &newOwner);
  if (state->name != name) return;
  if (*newOwner != '\0') state->hadOwner = true;
  if (*newOwner == '\0') state->hadNoOwner = true;
}

}  // namespace

BusNameWatch::BusNameWatch(const std::string& name) : m_state(std::make_unique<State>()) {
  m_state->name = name;
  m_state->context = g_main_context_new();
  // GDBus delivers a subscription's signals to the context that was thread default when it was
  // made. Without this push they would go to a context that nothing here iterates.
  g_main_context_push_thread_default(m_state->context);
  m_state->connection = ConnectToSystemBus();
  if (m_state->connection != nullptr) {
    m_state->subscription = g_dbus_connection_signal_subscribe(
        m_state->connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, OwnerChanged,
        m_state.get(), nullptr);
    // The bus answers this after it took the subscription's match rule, sent before it on the
    // same connection: every later change is ours to see.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr) {
      m_state->hadOwner = true;
      g_variant_unref(reply);
    } else if (g_dbus_error_is_remote_error(error)) {
      // Only an error sent back by the bus counts as no owner. A local error, such as a closed
      // connection, leaves both flags false.
      m_state->hadNoOwner = true;  // org.freedesktop.DBus.Error.NameHasNoOwner
    }
    g_clear_error(&error);
  }
  g_main_context_pop_thread_default(m_state->context);
}

BusNameWatch::~BusNameWatch() {
  g_main_context_push_thread_default(m_state->context);
  if (m_state->connection != nullptr) {
    g_dbus_connection_signal_unsubscribe(m_state->connection, m_state->subscription);
    g_dbus_connection_close_sync(m_state->connection, nullptr, nullptr);
    g_object_unref(m_state->connection);
  }
  // Calls of the connection still queued here refer to the state: run them before it goes.
  while (g_main_context_iteration(m_state->context, FALSE)) {
  }
  g_main_context_pop_thread_default(m_state->context);
  g_main_context_unref(m_state->context);
}

::testing::AssertionResult BusNameWatch::WaitForOwner(int stallMs) {
  return WaitFor(true, stallMs);
}

::testing::AssertionResult BusNameWatch::WaitForNoOwner(int stallMs) {
  return WaitFor(false, stallMs);
}

bool BusNameWatch::SawOwnerWithin(int milliseconds) { return SawWithin(true, milliseconds); }

::testing::AssertionResult BusNameWatch::WaitFor(bool owner, int stallMs) {
  if (m_state->connection == nullptr) return ::testing::AssertionFailure() << "no bus";
  // A reference, because OwnerChanged sets the flag while the wait below runs.
  const bool& seen = owner ? m_state->hadOwner : m_state->hadNoOwner;
  ::testing::AssertionResult waited = tools::testing::WaitForProgress(
      [&] { return seen; }, tools::testing::OwnWork, std::chrono::milliseconds(stallMs),
      [&] { (void)SawWithin(owner, 20); });
  if (!waited) waited << (owner ? " (no owner came)" : " (the owner stayed)");
  return waited;
}

bool BusNameWatch::SawWithin(bool owner, int timeoutMs) {
  if (m_state->connection == nullptr) return false;
  const bool& seen = owner ? m_state->hadOwner : m_state->hadNoOwner;
  g_main_context_push_thread_default(m_state->context);
  bool timedOut = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  // The timer sits on the same context as the signals, so the blocking iteration wakes at the time
  // limit even when the bus sends nothing.
  g_source_attach(timer, m_state->context);
  while (!seen && !timedOut) g_main_context_iteration(m_state->context, TRUE);
  // When the flag ended the loop, the timer is still attached and points at the local timedOut, so
  // it must go before the return.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(m_state->context);
  return seen;
}

}  // namespace tools::testbus
