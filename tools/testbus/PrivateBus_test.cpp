#include "tools/testbus/PrivateBus.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace tools::testbus
