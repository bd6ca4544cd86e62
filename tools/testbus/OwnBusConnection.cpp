/*
 * Looks up the system bus address and opens a fresh, unshared connection to it.
 */
#include "tools/testbus/OwnBusConnection.h"

#include <gio/gio.h>

namespace tools::testbus {

GDBusConnection* ConnectToSystemBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  // The message bus flag makes GDBus send Hello, which the bus requires before other calls.
  GDBusConnection* connection =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  // After a failed lookup this is null, which g_free accepts.
  g_free(address);
  g_clear_error(&error);
  return connection;
}

}  // namespace tools::testbus
