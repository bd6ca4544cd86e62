// Fixture for the wizard's page tests on a private bus: a store holding what the installer
// writes, the offscreen application, and a stand-in for systemd; at the end it waits for the
// pages' passes still running before their peers and the store go.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/CVelumoServerConnection.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/CBitmapOptionButton.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/FakeServiceManager.h"
#include "wizard/WizardPictures.h"

namespace wizard_testing {

class WizardFixture : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    platform::ui::testing::TestApplication();
    platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
    m_systemd =
        std::make_unique<tools::testbus::FakeServiceManager>(platform::service::DefaultUnitDir());
    namespace reg = platform::registry;
    HKEY key = nullptr;  // what the installer writes
    ASSERT_EQ(
        reg::CreateKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"InstalledPath", Dir()},
                                                          {"OutgoingQueueEnabled", "0"},
                                                          {"IncomingQueueEnabled", "0"},
                                                          {"DSN", "VelumoQueue"},
                                                          {"Username", "velumo"},
                                                          {"Password", ""}}) {
      EXPECT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
    }
    reg::CloseKey(key);
  }
  void TearDown() override {
    EXPECT_TRUE(platform::ui::testing::WaitFor(
        [] { return platform::ui::BackgroundPoll::Running() == 0; }, 20000));
    m_systemd.reset();
    TempStore::TearDown();
  }
  // The server's unit, reported running or not by the stand-in for systemd.
  void InstallService(bool running) {
    const std::string dir = platform::service::DefaultUnitDir();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + CVelumoServerConnection::kServerUnit)
        << "[Service]\nExecStart=/bin/true\n";
    m_systemd->SetActiveState(CVelumoServerConnection::kServerUnit,
                              running ? "active" : "inactive");
  }

  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
};

}  // namespace wizard_testing
