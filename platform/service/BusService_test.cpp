// The bus-only service state against a private bus without systemd.
#include "platform/service/BusService.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ipc/Connection.h"
#include "platform/paths/Paths.h"
#include "platform/service/ActivationFile.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"

namespace platform::service {
namespace {

constexpr const char* kName = "com.korrinth.Velumo.Test";

// A bus of its own, started below a VELUMO_HOME whose activation file names kName with a
// program that ends at once without taking the name.
class BusServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-busservice-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_home = pattern;
    const char* old = getenv("VELUMO_HOME");
    if (old != nullptr) m_oldHome = old;
    // Set before the activation file is installed and the bus is started, because the service
    // folder is looked up below this home.
    setenv("VELUMO_HOME", m_home.c_str(), 1);
    // The file's User= has to be an account that exists on this machine, so the test names the one
    // it runs as.
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(
        InstallActivationFile({kName, "/bin/false", me->pw_name, ""}, paths::BusServiceDir()).Ok());
    m_bus.Start();
  }
  void TearDown() override {
    // The bus goes first, while its folder and its environment are still in place.
    m_bus.Stop();
    if (m_oldHome.empty())
      unsetenv("VELUMO_HOME");
    else
      setenv("VELUMO_HOME", m_oldHome.c_str(), 1);
    std::filesystem::remove_all(m_home);
  }

  std::string m_home;
  std::string m_oldHome;
  tools::testbus::PrivateBus m_bus;
};

TEST_F(BusServiceTest, AnActivatableNameIsAnInstalledStoppedService) {
  BusService service(kName);
  // Starts at the opposite of the expected answer, as `state` does below, so a value left
  // untouched cannot pass.
  bool installed = false;
  ASSERT_TRUE(service.IsInstalled(installed).Ok());
  EXPECT_TRUE(installed);
  ServiceState state = ServiceState::Running;
  ASSERT_TRUE(service.Query(state).Ok());
  EXPECT_EQ(state, ServiceState::Stopped);
  // The program ends without taking its name: the start fails with the bus's reason.
  Result started = service.Start();
  EXPECT_EQ(started.error, ERROR_GEN_FAILURE);
  // rfind with position 0 tests for a prefix. Only the family of Spawn errors is fixed here, since
  // the last part of the name depends on how the bus saw the program end.
  EXPECT_EQ(started.text.rfind("Could not start com.korrinth.Velumo.Test: "
                               "org.freedesktop.DBus.Error.Spawn.",
                               0),
            0u)
      << started.text;
}

TEST_F(BusServiceTest, AnOwnedNameIsARunningService) {
  // This connection stands in for a running server. No activation file names
  // "com.korrinth.Velumo.Owned", so being installed rests on ownership alone.
  std::shared_ptr<ipc::Connection> owner;
  ASSERT_TRUE(ipc::Connection::OpenSystemBus(owner).Ok());
  ASSERT_TRUE(owner->RequestName("com.korrinth.Velumo.Owned").Ok());
  BusService service("com.korrinth.Velumo.Owned");
  bool installed = false;
  ASSERT_TRUE(service.IsInstalled(installed).Ok());
  EXPECT_TRUE(installed);
  ServiceState state = ServiceState::Stopped;
  ASSERT_TRUE(service.Query(state).Ok());
  EXPECT_EQ(state, ServiceState::Running);

  owner->Close();
  // The bus notices a closed connection in its own time, so the test waits up to 10 s for the name
  // to go before it asks again.
  ASSERT_TRUE(tools::testbus::WaitForBusNameGone("com.korrinth.Velumo.Owned", 10000));
  ASSERT_TRUE(service.Query(state).Ok());
  EXPECT_EQ(state, ServiceState::Stopped);
  // With neither an owner nor an activation file the service is no longer installed, and a start
  // finds nothing to run.
  ASSERT_TRUE(service.IsInstalled(installed).Ok());
  EXPECT_FALSE(installed);
  Result started = service.Start();
  EXPECT_EQ(started.error, ERROR_SERVICE_DOES_NOT_EXIST) << started.text;
}

TEST(BusService, WithoutABusEveryCallFailsAsTheServiceManagerDoes) {
  // Copied into a string at once, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string address =
      getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-bus", 1);
  BusService service(kName);
  ServiceState state = ServiceState::Running;
  Result result = service.Query(state);
  // Put back before the checks, so that a failing one cannot leave later tests with the dead
  // address.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_EQ(result.error, kErrorServiceManagerUnavailable);
  EXPECT_EQ(result.text.rfind("The system bus cannot be reached: ", 0), 0u) << result.text;
  // It began as Running, which shows that Query resets the state even when no bus can be reached.
  EXPECT_EQ(state, ServiceState::Stopped);
}

}  // namespace
}  // namespace platform::service
