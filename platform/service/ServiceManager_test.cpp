// The service layer against a fake systemd manager on a private bus.
#include "platform/service/ServiceManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/testbus/FakeServiceManager.h"

namespace platform::service {
namespace {

constexpr const char* kUnit = "velumo-test.service";

// A fresh folder for each instance, deleted with its contents at the end, so tests do not see one
// another's unit files.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/velumo-units-XXXXXX";
    m_path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(m_path); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The members left out keep their defaults, among them the serial group and the writable folders.
ServiceDefinition Definition() {
  return ServiceDefinition{kUnit, "Velumo Test", "/usr/bin/velumo-test", "com.korrinth.Velumo.Test",
                           "velumo"};
}

class ServiceManagerTest : public testing::Test {
 protected:
  // Declared first because the other two members are built from its path; it is also destroyed
  // last, after they are done with the folder.
  TempDir m_units;
  tools::testbus::FakeServiceManager m_systemd{m_units.Path()};
  ServiceManager m_manager{m_units.Path()};
};

TEST_F(ServiceManagerTest, InstallWritesTheUnitAndEnablesIt) {
  Result result = m_manager.Install(Definition());
  ASSERT_TRUE(result.Ok()) << result.text;
  const std::string path = m_units.Path() + "/" + kUnit;
  EXPECT_EQ(ReadFile(path), UnitFileText(Definition()));
  EXPECT_TRUE(m_systemd.IsEnabled(kUnit));
  // Enabling uses the full path, since the temporary folder is outside systemd's search path. The
  // order matters: reload, enable, reload.
  EXPECT_EQ(m_systemd.Calls(),
            (std::vector<std::string>{"Reload", "EnableUnitFiles " + path, "Reload"}));
  bool installed = false;
  ASSERT_TRUE(m_manager.IsInstalled(kUnit, installed).Ok());
  EXPECT_TRUE(installed);

  // A second Install stops at the existing file, before it calls systemd.
  Result again = m_manager.Install(Definition());
  EXPECT_EQ(again.error, ERROR_SERVICE_EXISTS);
  EXPECT_EQ(again.text, "The service unit file exists: " + path);
}

TEST_F(ServiceManagerTest, StartStopAndQueryFollowTheUnit) {
  ASSERT_TRUE(m_manager.Install(Definition()).Ok());
  // Starts as the opposite of the expected answer, so a Query that left it untouched would be
  // noticed.
  ServiceState state = ServiceState::Running;
  ASSERT_TRUE(m_manager.Query(kUnit, state).Ok());
  EXPECT_EQ(state, ServiceState::Stopped);
  // This refusal comes from Stop's own look at the state, not from systemd.
  Result stopped = m_manager.Stop(kUnit);
  EXPECT_EQ(stopped.error, ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(m_manager.Start(kUnit).Ok());
  ASSERT_TRUE(m_manager.Query(kUnit, state).Ok());
  EXPECT_EQ(state, ServiceState::Running);
  // Sets a state that a service normally passes through quickly. Stop must still be accepted in
  // it, as only Stopped is refused.
  m_systemd.SetActiveState(kUnit, "deactivating");
  ASSERT_TRUE(m_manager.Query(kUnit, state).Ok());
  EXPECT_EQ(state, ServiceState::StopPending);
  ASSERT_TRUE(m_manager.Stop(kUnit).Ok());
  EXPECT_EQ(m_systemd.ActiveState(kUnit), "inactive");
}

TEST_F(ServiceManagerTest, RemoveStopsDisablesAndDeletes) {
  ASSERT_TRUE(m_manager.Install(Definition()).Ok());
  ASSERT_TRUE(m_manager.Start(kUnit).Ok());
  Result result = m_manager.Remove(kUnit);
  ASSERT_TRUE(result.Ok()) << result.text;
  EXPECT_FALSE(std::filesystem::exists(m_units.Path() + "/" + kUnit));
  EXPECT_FALSE(m_systemd.IsEnabled(kUnit));
  EXPECT_EQ(m_systemd.ActiveState(kUnit), "inactive");
  // Starts true, so the check below proves that IsInstalled wrote the answer.
  bool installed = true;
  ASSERT_TRUE(m_manager.IsInstalled(kUnit, installed).Ok());
  EXPECT_FALSE(installed);
  // Now there is neither a file nor a unit known to systemd, so Remove reports the service as
  // missing.
  EXPECT_EQ(m_manager.Remove(kUnit).error, ERROR_SERVICE_DOES_NOT_EXIST);
}

// Query and Start learn this in different calls but must give the same code.
TEST_F(ServiceManagerTest, UnknownServiceDoesNotExist) {
  ServiceState state;
  EXPECT_EQ(m_manager.Query(kUnit, state).error, ERROR_SERVICE_DOES_NOT_EXIST);
  Result started = m_manager.Start(kUnit);
  EXPECT_EQ(started.error, ERROR_SERVICE_DOES_NOT_EXIST);
  // The text has three parts: what was attempted, the bus error name and systemd's own
  // description.
  EXPECT_EQ(started.text, std::string("Could not start service ") + kUnit +
                              ": org.freedesktop.systemd1.NoSuchUnit: Unit " + kUnit +
                              " not found.");
}

TEST_F(ServiceManagerTest, RefusesBadNamesAndRelativePrograms) {
  ServiceDefinition badName = Definition();
  // The space is what makes this name invalid; the suffix is right.
  badName.unitName = "Velumo Test.service";
  EXPECT_EQ(m_manager.Install(badName).error, ERROR_INVALID_PARAMETER);
  ServiceDefinition relative = Definition();
  relative.programPath = "bin/velumo-test";
  EXPECT_EQ(m_manager.Install(relative).error, ERROR_INVALID_PARAMETER);
  // Both refusals come before the first write, so the folder must still be empty.
  EXPECT_TRUE(std::filesystem::is_empty(m_units.Path()));
}

TEST_F(ServiceManagerTest, TellsWhetherSystemdStartedThisProcessAsTheUnit) {
  bool asUnit = true;
  ASSERT_TRUE(m_manager.IsRunningAsUnit(kUnit, asUnit).Ok());
  EXPECT_FALSE(asUnit);
  // From here on the fake assigns this test process to the unit, so the same question gets the
  // other answer.
  m_systemd.SetUnitOfEveryProcess(kUnit);
  ASSERT_TRUE(m_manager.IsRunningAsUnit(kUnit, asUnit).Ok());
  EXPECT_TRUE(asUnit);
}

// No fake manager is created here: the bus answers, but nobody owns systemd's name on it.
TEST(ServiceManagerWithoutSystemd, EveryCallFailsWithTheManagersError) {
  TempDir units;
  ServiceManager manager(units.Path());
  const std::string text =
      "The service manager (systemd) cannot be reached: no org.freedesktop.systemd1 on the "
      "system bus";
  EXPECT_EQ(manager.Open().error, kErrorServiceManagerUnavailable);
  // Asking again finds systemd still missing (no connection left half-open).
  Result installed = manager.Install(Definition());
  EXPECT_EQ(installed.error, kErrorServiceManagerUnavailable);
  EXPECT_EQ(installed.text, text);
  // Install gives up in Open, ahead of creating any file.
  EXPECT_TRUE(std::filesystem::is_empty(units.Path()));
  ServiceState state;
  EXPECT_EQ(manager.Query(kUnit, state).error, kErrorServiceManagerUnavailable);
  EXPECT_EQ(manager.Start(kUnit).error, kErrorServiceManagerUnavailable);
  bool yes;
  EXPECT_EQ(manager.IsRunningAsUnit(kUnit, yes).error, kErrorServiceManagerUnavailable);
}

TEST(ServiceManagerWithoutSystemd, NoBusAtAllIsTheSameFailure) {
  const std::string saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Points the library at a socket that does not exist, so connecting itself fails, one step
  // earlier than in the test above.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ServiceManager manager("/nonexistent");
  Result result = manager.Open();
  // Put back before the checks, so that later tests in this process find their bus again.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_EQ(result.error, kErrorServiceManagerUnavailable);
  // Searching backwards from position 0 tests for a prefix; the rest of the message is the
  // connection error's own detail and is left open.
  EXPECT_EQ(result.text.rfind("The service manager (systemd) cannot be reached: Could not "
                              "connect to the system bus",
                              0),
            0u)
      << result.text;
}

}  // namespace
}  // namespace platform::service
