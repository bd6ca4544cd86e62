#include "tools/testbus/PrivateBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testbus/BusNameWatch.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/OwnBusConnection.h"

namespace tools::testbus {
namespace {

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(PrivateBus, ServesTheSystemBusAddressUntilStopped) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  PrivateBus bus;
  bus.Start();
  ASSERT_TRUE(bus.Running());
  EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.Address());
  EXPECT_EQ(bus.Address().rfind("unix:path=/tmp/velumo-bus-", 0), 0u) << bus.Address();

  const std::string reply = Capture(
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.DBus 2>&1");
  EXPECT_NE(reply.find("string \"org.freedesktop.DBus\""), std::string::npos) << reply;

  const pid_t daemon = bus.Pid();
  bus.Stop();
  EXPECT_FALSE(bus.Running());
  EXPECT_EQ(kill(daemon, 0), -1);  // reaped
  EXPECT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), "unix:path=/nonexistent");
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Takes the name on a connection of its own and lets it go again at once.
void OwnBriefly(const char* name) {
  GDBusConnection* connection = ConnectToSystemBus();
  ASSERT_NE(connection, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  EXPECT_EQ(result, 1u);  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// A server that ends when idle owned its name and let it go before the wait looked: the wait
// heard both changes in one turn and took the last for the whole answer, so the name read as
// never owned.
TEST(BusNameWatch, SeesAnOwnerThatCameAndWentBeforeTheWait) {
  PrivateBus bus;
  bus.Start();
  constexpr const char* kName = "com.korrinth.Velumo.Brief";
  BusNameWatch watch(kName);
  OwnBriefly(kName);
  EXPECT_TRUE(WaitForBusNameGone(kName, 20000));  // both changes are on their way to the watch
  EXPECT_TRUE(watch.WaitForOwner(20000));
  EXPECT_TRUE(watch.WaitForNoOwner(20000));
  // A watch made afterwards sees only what is now.
  EXPECT_FALSE(BusNameWatch(kName).SawOwnerWithin(200));
  bus.Stop();
}

}  // namespace
}  // namespace tools::testbus
