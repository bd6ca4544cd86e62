/*
 * Puts a console sheet into a test environment whose answers the test controls. The engine side is
 * a served object that answers from a script shared with the test, so a change to the script shows
 * in the next call. The fixture sets up the store, then the service manager, and takes them down
 * in reverse; sheets get a recording gateway in place of their own. Waiting runs the Qt event
 * loop, so the sheet keeps working meanwhile.
 */
#include "console/test/ConsoleFixture.h"

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QTimer>

#include "foundation/config/CConfigReg.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/service/UnitFile.h"
#include "tools/testing/ProgressWait.h"

namespace console::testing {
namespace {

using platform::ipc::Args;
using platform::ipc::MethodReply;

class ScriptedEngine : public platform::ipc::ServedObject {
 public:
  explicit ScriptedEngine(std::shared_ptr<EngineScript> script) : m_script(std::move(script)) {}
  MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                     const Args&) override {
    // Held for the whole call, so a reply never mixes values from before and after a change the
    // test makes under the same lock.
    std::lock_guard<std::mutex> guard(m_script->lock);
    EngineScript& s = *m_script;
    if (method == "GetStatus") return MethodReply::Success({static_cast<int32_t>(s.status)});
    if (method == "GetErrorMessage") {
      if (s.errorMessageFails) return MethodReply::Failure(E_UNEXPECTED, "engine confused");
      return MethodReply::Success({s.errorMessage});
    }
    if (method == "NumberOfQueuedOutgoingMsgs" || method == "NumberOfQueuedIncomingMsgs") {
      ++s.countQueries;
      if (s.countsFail) return MethodReply::Failure(E_FAIL, "no queue");
      return MethodReply::Success(
          {method == "NumberOfQueuedOutgoingMsgs" ? s.outgoing : s.incoming});
    }
    // Status, error message and count queries have returned by now, so repeated polling does not
    // fill the list; a Start that is refused below is still recorded.
    s.calls.push_back(method);
    if (method == "GetHandsetStatusMessage")
      return MethodReply::Success({std::string("Connected")});
    if (method == "GetHandsetSignalStrengthInformation")
      return MethodReply::Success({int32_t{1}, int32_t{60}});
    if (method == "Start" && s.status == esFailure) {
      return MethodReply::Failure(E_ACCESSDENIED, "Access denied");
    }
    if (method == "Start") s.status = esRunning;
    if (method == "Stop") s.status = esStopped;
    // Any other method name also succeeds with an empty reply, so a misspelt one shows only in the
    // recorded calls.
    return MethodReply::Success({});
  }

 private:
  std::shared_ptr<EngineScript> m_script;
};

}  // namespace

std::string WaitWhileWorking(const std::function<bool()>& done, int stallMs) {
  // WaitForMoreEvents blocks until something arrives; without this timer a quiet event loop would
  // never return to check `done` or a stall.
  QTimer tick;  // wakes the wait to look at the progress; events wake it at once
  tick.start(20);
  const auto serveEvents = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
  const ::testing::AssertionResult waited = tools::testing::WaitForProgress(
      done, tools::testing::OwnWork, std::chrono::milliseconds(stallMs), serveEvents);
  return waited ? "" : waited.message();
}

// The lambda holds its own shared_ptr, so each object it makes uses the one script. `script` must
// stay declared before m_standIn, since members are initialised in that order.
FakeEngine::FakeEngine()
    : m_standIn([s = script] { return std::make_shared<ScriptedEngine>(s); }) {}

FakeEngine::~FakeEngine() = default;

void ConsoleTest::SetUp() {
  TempStore::SetUp();
  platform::ui::testing::TestApplication();
  m_systemd =
      std::make_unique<tools::testbus::FakeServiceManager>(platform::service::DefaultUnitDir());
  SetRoot("ShowAdvancedOptions", "0");
}

void ConsoleTest::TearDown() {
  m_systemd.reset();
  TempStore::TearDown();
}

void ConsoleTest::InstallService(bool running) {
  const std::string dir = platform::service::DefaultUnitDir();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + CVelumoServerConnection::kServerUnit)
      << "[Service]\nExecStart=/bin/true\n";
  m_systemd->SetActiveState(CVelumoServerConnection::kServerUnit, running ? "active" : "inactive");
}

void ConsoleTest::SetRoot(const std::string& name, const std::string& value) {
  // ASSERT_EQ leaves only this function; the test itself goes on after the failure.
  HKEY key = nullptr;
  ASSERT_EQ(platform::registry::CreateKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath,
                                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(platform::registry::SetValue(key, name, value), ERROR_SUCCESS);
  platform::registry::CloseKey(key);
}

std::string ConsoleTest::Root(const std::string& name) {
  HKEY key = nullptr;
  if (platform::registry::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_READ,
                                  &key) != ERROR_SUCCESS)
    return "<missing>";
  std::string value;
  const DWORD error = platform::registry::QueryValue(key, name, &value);
  platform::registry::CloseKey(key);
  // A missing key and a missing value give the same text, distinct from a value that is present
  // but empty.
  return error == ERROR_SUCCESS ? value : "<missing>";
}

std::unique_ptr<CVelumoPropSheet> ConsoleTest::MakeSheet() {
  auto sheet = std::make_unique<CVelumoPropSheet>();
  auto gateway = std::make_unique<RecordedGateway>();
  // Taken before the move empties `gateway`. The pointer dangles once the sheet is gone, and a
  // second MakeSheet redirects it to the newer sheet's gateway.
  m_gateway = gateway.get();
  sheet->SetEmailGateway(std::move(gateway));
  EXPECT_TRUE(sheet->Initialise());
  sheet->OnInitDialog();
  return sheet;
}

void ConsoleTest::Screenshot(QWidget* window, const std::string& name) {
  platform::ui::testing::SaveScreenshotIn(window, VELUMO_CONSOLE_SCREENSHOT_DIR, name);
}

}  // namespace console::testing
