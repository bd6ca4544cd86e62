// The console against the real VelumoServer on a private bus, its slot on the simulated modem,
// with a stand-in for systemd reporting velumo-server.service as running: the Status page
// shows the engine running and its Stop and Start buttons stop and restart it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "console/CVelumoPropSheet.h"
#include "console/CVelumoStatusPage.h"
#include "engine/client/SMSEngineContract.h"
#include "engine/client/SMSEngineProxy.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "tools/testtransport/TestServer.h"

namespace {

using platform::ui::FindControl;
using tools::testbus::ChildProcess;
using tools::testtransport::TestServer;
using P = CVelumoStatusPage;

// Runs the installed server program as a child process and watches it from two sides: the
// console's Status page and a separate proxy. SetUp prepares the settings, modem and unit file
// first, because the server is launched only after them, and it opens the proxy last, once the bus
// name has appeared.
class ConsoleOnServer : public testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::TestApplication();
    m_systemd = std::make_unique<tools::testbus::FakeServiceManager>(m_unitDir);
    // Eight slots get a transport, but only slot 1 is enabled here and tied to the simulated
    // modem's device path.
    for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "CommPort", m_sim.DevicePath());
    // Set before the launch below, because a process receives its environment when it starts.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    std::filesystem::create_directories(m_unitDir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server starts.
    std::ofstream(m_unitDir + "/" + CVelumoServerConnection::kServerUnit)
        << "[Service]\nExecStart=/bin/true\n";
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_SERVER_PATH});
    ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, 20000));
    m_systemd->SetActiveState(CVelumoServerConnection::kServerUnit, "active");
    ASSERT_TRUE(engine::SMSEngineProxy::Open(m_proxy).Ok());
  }
  void TearDown() override {
    m_proxy.reset();
    // TearDown also runs after a failed assertion in SetUp, possibly before the server was
    // created.
    if (!m_server) return;
    m_server->Signal(SIGTERM);
    int code = -1;
    m_server->WaitForExit(30000, code);
  }

  // The engine's state as another client sees it.
  EnumEngineStatus EngineStatus() {
    // The starting value matches neither state the test expects, so a failed call cannot pass for
    // running or stopped.
    EnumEngineStatus status = esUninitialised;
    EXPECT_TRUE(m_proxy->GetStatus(status).Ok());
    return status;
  }

  TestServer m_home;
  tools::modemsim::PtyModem m_sim;
  std::string m_unitDir = platform::service::DefaultUnitDir();
  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
  std::unique_ptr<ChildProcess> m_server;
  std::unique_ptr<engine::SMSEngineProxy> m_proxy;
};

TEST_F(ConsoleOnServer, StatusPageShowsTheServerRunningAndStopsAndStartsIt) {
  platform::ui::testing::RecordedBoxes boxes;
  CVelumoPropSheet sheet;
  ASSERT_TRUE(sheet.Initialise());
  sheet.OnInitDialog();
  sheet.show();
  ASSERT_FALSE(sheet.IsReadOnly());
  CVelumoStatusPage& page = sheet.GetStatusPage();
  auto* start = FindControl<QPushButton>(&page, P::kIdStart);
  auto* stop = FindControl<QPushButton>(&page, P::kIdStop);
  // The page's own timer refreshes it; each check also asks once more.
  auto shows = [&](const char* text) {
    // Polls until the label has the wanted text, so a state change that takes a while is no
    // failure.
    return platform::ui::testing::WaitFor(
        [&] {
          page.UpdateStatus();
          return FindControl<QLabel>(&page, P::kIdStateText)->text() == text;
        },
        20000);
  };

  ASSERT_TRUE(shows("Running"));
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdStateIcon)->property("icon").toInt(), P::kIconRunning);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdOutgoingCount)->text(), "0");
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdIncomingCount)->text(), "0");

  stop->click();
  ASSERT_TRUE(shows("Stopped"));
  // The label alone could be wrong, so the second client has to report the same state.
  EXPECT_EQ(EngineStatus(), esStopped);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());

  start->click();
  ASSERT_TRUE(shows("Running"));
  EXPECT_EQ(EngineStatus(), esRunning);
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(m_systemd->ActiveState(CVelumoServerConnection::kServerUnit), "active");
  // rfind with position 0 matches only at the start of the text: a call beginning with "StartUnit"
  // gives 0 and fails, any other gives npos.
  for (const std::string& call : m_systemd->Calls())
    EXPECT_NE(call.rfind("StartUnit", 0), 0u) << call;  // a running service: the engine started
  // No message box is expected during the whole run, so each recorded one fails the test with its
  // text.
  for (const auto& box : boxes.boxes) ADD_FAILURE() << box.text;
}

}  // namespace
