// Fixture for driving the setup wizard offscreen against the real VelumoServer on a private bus:
// a store holding what the installer writes, a stand-in for systemd that reports the service
// running, and the simulated modem for the GSM handset. Users define VELUMO_SERVER_PATH.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QComboBox>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/client/SMSEngineContract.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "plugins/at/ATPluginInfo.h"
#include "plugins/common/PluginLoader.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardPictures.h"

namespace wizard_testing {

class WizardServerRig : public platform::registry::testsupport::TempStore {
 protected:
  using Values = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    TempStore::SetUp();
    platform::ui::testing::TestApplication();
    platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
  }
  void TearDown() override {
    // The pages' passes still running end before their peers and the store go.
    EXPECT_TRUE(platform::ui::testing::WaitFor(
        [] { return platform::ui::BackgroundPoll::Running() == 0; }, 20000));
    m_proxy.reset();
    Stop(m_server);
    m_systemd.reset();
    TempStore::TearDown();
  }
  // True when SetUp went no further (skipped or failed): the derived SetUp returns.
  bool Halted() const { return IsSkipped() || HasFatalFailure(); }

  // What the installer leaves: the root values (with `more`) and the registered plug-in, no
  // handset slot.
  void Install(const Values& more = {}) {
    Values values = {{"InstalledPath", Dir()},      {"OutgoingQueueEnabled", "0"},
                     {"IncomingQueueEnabled", "0"}, {"DSN", "VelumoQueue"},
                     {"Username", "velumo"},        {"Password", ""}};
    values.insert(values.end(), more.begin(), more.end());
    for (const auto& [name, value] : values) SetValue(CConfigVelumo::kProductKeyPath, name, value);
    ASSERT_EQ(plugins::RegisterPluginModule(plugins::at::InstallModule()), S_OK);
    plugins::at::InstallUiModule();
  }

  // Registers the server (and `alsoRegister`), starts it with its unit reported active, and opens
  // m_proxy. Started by hand, the server runs until it is stopped with SIGTERM.
  void StartServer(const std::vector<std::string>& alsoRegister = {}) {
    m_unitDir = platform::service::DefaultUnitDir();  // below VELUMO_HOME
    m_systemd = std::make_unique<tools::testbus::FakeServiceManager>(m_unitDir);
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    for (const auto& program : alsoRegister) {
      ASSERT_EQ(tools::testbus::RunProgram({program, "-RegServer"}, nullptr, {}, 30000), 0)
          << program;
    }
    std::filesystem::create_directories(m_unitDir);
    std::ofstream(m_unitDir + "/" + CVelumoServerConnection::kServerUnit)
        << "[Service]\nExecStart=/bin/true\n";
    m_server = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_SERVER_PATH});
    ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, 20000));
    m_systemd->SetActiveState(CVelumoServerConnection::kServerUnit, "active");
    ASSERT_TRUE(engine::SMSEngineProxy::Open(m_proxy).Ok());
  }

  static void Stop(std::unique_ptr<tools::testbus::ChildProcess>& process) {
    if (!process) return;
    process->Signal(SIGTERM);
    int code = -1;
    process->WaitForExit(30000, code);
  }

  static void SetValue(const std::string& path, const std::string& name, const std::string& value) {
    namespace reg = platform::registry;
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
    reg::CloseKey(key);
  }

  // From the send choice page: "GSM Modem" on the simulated modem's port (a device node the
  // embedded form lists, as a USB modem's would be), then on to the page after the setup.
  void ChooseTheSimulatedModemForSending(CVelumoSetupWizardPropSheet& sheet) {
    ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendChoice);
    using platform::ui::CBitmapOptionButton;
    platform::ui::FindControl<CBitmapOptionButton>(&sheet.m_sendChoice,
                                                   CVelumoTransportSelectorPropPage::kGsmModem)
        ->click();
    ASSERT_TRUE(sheet.PressNext());
    ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendSetup);
    QWidget* form = sheet.m_sendSetup.SettingsWindow();
    ASSERT_NE(form, nullptr) << (m_boxes.boxes.empty() ? "" : m_boxes.boxes[0].text);
    auto* port = form->findChild<QComboBox*>();
    ASSERT_NE(port, nullptr);
    // Typed, as an administrator types the stable name of a modem: a link to the device.
    port->setEditText(QString::fromStdString(ModemLink()));
    ASSERT_TRUE(sheet.PressNext());
  }
  // A stable name of the simulated modem, as /dev/serial/by-id holds them.
  std::string ModemLink() {
    const std::string folder = Dir() + "/serial/by-id";
    const std::string link = folder + "/usb-Velumo_Simulated_Modem-if00";
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_symlink(link))
      std::filesystem::create_symlink(m_sim.DevicePath(), link);
    return link;
  }

  tools::modemsim::PtyModem m_sim;
  std::string m_unitDir;
  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
  std::unique_ptr<tools::testbus::ChildProcess> m_server;
  std::unique_ptr<engine::SMSEngineProxy> m_proxy;
  platform::ui::testing::RecordedBoxes m_boxes;
};

}  // namespace wizard_testing
