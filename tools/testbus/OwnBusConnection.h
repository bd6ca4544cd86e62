#pragma once
// A connection of its own to the system bus that DBUS_SYSTEM_BUS_ADDRESS names, not the
// process's shared one (which may belong to an earlier bus). Null when the bus cannot be
// reached; the caller closes and unrefs it.

typedef struct _GDBusConnection GDBusConnection;

namespace tools::testbus {

GDBusConnection* ConnectToSystemBus();

}  // namespace tools::testbus
