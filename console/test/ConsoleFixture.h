#pragma once
// What the console's tests share: a store below a temporary VELUMO_HOME, the private bus with a
// stand-in for systemd, a scripted engine served on the bus, a sheet, recorded boxes and the
// screenshots of docs/console.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/CVelumoPropSheet.h"
#include "engine/EngineTypes.h"
#include "engine/client/testing/EngineStandIn.h"
#include "platform/registry/TestStore.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/FakeServiceManager.h"

namespace platform::ipc {
class Connection;
class ExportedObject;
}  // namespace platform::ipc

namespace console::testing {

// The engine's answers, changed by the test while the console asks.
struct EngineScript {
  std::mutex lock;
  EnumEngineStatus status = esRunning;
  std::string errorMessage;
  int32_t outgoing = 0;
  int32_t incoming = 0;
  bool countsFail = false;
  bool errorMessageFails = false;
  int countQueries = 0;
  std::vector<std::string> calls;  // Start, Stop, Purge..., RefreshConfiguration
};

// The scripted engine on the bus while alive.
class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  // The script under its lock; the test changes and reads it only through this.
  engine::testing::LockedScript<EngineScript> Script() {
    return engine::testing::LockedScript<EngineScript>(*script);
  }

 private:
  engine::testing::EngineStandIn m_standIn;
};

// A gateway that records its calls.
class RecordedGateway : public CEmailGatewayConnection {
 public:
  void RefreshConfiguration() override { calls.push_back("RefreshConfiguration"); }
  std::string TestEmailSettings(const std::string& server, int32_t port, const std::string& user,
                                const std::string& password, const std::string& from,
                                const std::string& to) override {
    calls.push_back("Test " + server + " " + std::to_string(port) + " " + user + " " + password +
                    " " + from + " " + to);
    return "Test email sent";
  }
  std::vector<std::string> calls;
};

// How long the work a test waits for may go without progress: longer than any call's
// time-out (the sheet's 5 s), so that only work that is stuck reaches it, never slow work.
constexpr int kStallMs = 30000;

// Serves events until `done` answers true, however long the work takes while it goes on; gives
// up once neither a thread of this process but the caller's nor a process it started has run for
// stallMs (the work is stuck): tools::testing::WaitForProgress. Answers "" when done, otherwise
// what ended the wait.
std::string WaitWhileWorking(const std::function<bool()>& done, int stallMs = kStallMs);

// Runs one pass of a page's poll to its end: waits out a pass in flight, starts one and waits
// for its answer to show.
template <class Page>
void RunPass(Page& page, void (Page::*start)()) {
  ASSERT_EQ(WaitWhileWorking([&] { return !page.IsPolling(); }), "") << "the pass before";
  (page.*start)();
  ASSERT_EQ(WaitWhileWorking([&] { return !page.IsPolling(); }), "");
}

class ConsoleTest : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the unit file, so that the service counts as installed, and sets its state.
  void InstallService(bool running);
  static void SetRoot(const std::string& name, const std::string& value);
  static std::string Root(const std::string& name);  // "<missing>" when there is none
  // A sheet set up as velumo-console sets it up (not yet shown).
  std::unique_ptr<CVelumoPropSheet> MakeSheet();
  static void Screenshot(QWidget* window, const std::string& name);

  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
  platform::ui::testing::RecordedBoxes m_boxes;
  RecordedGateway* m_gateway = nullptr;  // owned by the last sheet made
};

}  // namespace console::testing
