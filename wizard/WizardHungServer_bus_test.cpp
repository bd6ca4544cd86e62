// The wizard's start-up and test pages against a server that owns its bus name and never
// answers (a stopped peer): the wizard keeps serving events while a pass waits, and once the
// peer is gone a live engine's answer shows. The pages are also photographed while they wait
// and once answered (into the build tree, for looking at; the docs' pictures are wizard_test's).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "engine/client/SMSEngineContract.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardPictures.h"
#include "wizard/test/FakeEngine.h"
#include "wizard/test/WizardFixture.h"

namespace {

using platform::ui::FindControl;
using platform::ui::WizardSheet;
using platform::ui::testing::ServesEventsWhile;
using platform::ui::testing::WaitFor;
using wizard_testing::FakeEngine;

class WizardHungServer : public wizard_testing::WizardFixture {
 protected:
  void SetUp() override {
    WizardFixture::SetUp();
    InstallService(true);
    m_peer = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_SILENT_PEER, engine::kServerBusName});
    ASSERT_TRUE(tools::testbus::WaitForBusName(engine::kServerBusName, 20000));
  }
  void TearDown() override {
    m_peer.reset();
    WizardFixture::TearDown();
  }
  void EndSilence() {
    m_peer.reset();
    ASSERT_TRUE(tools::testbus::WaitForBusNameGone(engine::kServerBusName, 20000));
  }
  static void Screenshot(QWidget* window, const std::string& name) {
    platform::ui::testing::SaveScreenshotIn(window, VELUMO_WIZARD_WAIT_SCREENSHOT_DIR, name);
  }
  static void SendOnlyThroughSlot1(WizardSettings& model) {
    model.pageFlowChanged = nullptr;
    model.send = true;
    model.receive = false;
    model.sendTransport = 1;
  }

  std::unique_ptr<tools::testbus::ChildProcess> m_peer;
  platform::ui::testing::RecordedBoxes m_boxes;
};

TEST_F(WizardHungServer, StartupPageServesEventsWhileTheServerIsSilentThenStartsTheLiveOne) {
  CVelumoSetupWizardPropSheet sheet;
  SendOnlyThroughSlot1(sheet.Model());
  sheet.AddPage(&sheet.m_startup);
  CVelumoStartupPropPage& page = sheet.m_startup;
  page.SetTimerPeriod(50);
  sheet.show();  // entering tells the silent engine to reload: one call time-out
  auto status = [&] {
    return FindControl<QLabel>(&page, CVelumoStartupPropPage::kStatusText)->text().toStdString();
  };
  ASSERT_TRUE(page.IsPolling());
  EXPECT_TRUE(ServesEventsWhile([&] { return page.IsPolling(); }))
      << "the wizard's thread waited on the bus";
  // Ticks keep coming and are skipped while the pass waits.
  int ticks = 0;
  QTimer counter;
  counter.setInterval(50);
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  counter.start();
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  EXPECT_TRUE(page.IsPolling());
  EXPECT_EQ(status(), "Status:  ...");
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconInProgress);
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kBack);
  Screenshot(&sheet, "startup-waiting");
  // The only box so far: the entry's reload, which the Next press waits for.
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_NE(
      m_boxes.boxes[0].text.find("Function: CVelumoConfigHelper::RefreshSMSEngineConfiguration"),
      std::string::npos)
      << m_boxes.boxes[0].text;

  EndSilence();
  FakeEngine engine;
  engine.Script()->status = esStopped;
  EXPECT_TRUE(WaitFor(
      [&] { return sheet.WizardButtons() == (WizardSheet::kBack | WizardSheet::kNext); }, 20000))
      << status();
  EXPECT_EQ(status(), "Status:  Velumo started");
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconRunning);
  EXPECT_EQ(
      FindControl<QLabel>(&page, CVelumoStartupPropPage::kTransportText)->text().toStdString(),
      "Outgoing Transport Status:   Handset 1 ready\n\n");
  const auto calls = engine.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Start"), calls.end());
  Screenshot(&sheet, "startup-live");
}

TEST_F(WizardHungServer, TestPageServesEventsWhileTheServerIsSilentThenShowsTheLiveStatus) {
  platform::ui::WizardPage before;
  CVelumoSetupWizardPropSheet sheet;
  SendOnlyThroughSlot1(sheet.Model());
  sheet.AddPage(&before);
  sheet.AddPage(&sheet.m_test);
  sheet.show();
  CVelumoTestPropPage& page = sheet.m_test;
  page.SetTimerPeriod(50);
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_TRUE(WaitFor([&] { return page.IsPolling(); }));
  EXPECT_TRUE(ServesEventsWhile([&] { return page.IsPolling(); }))
      << "the wizard's thread waited on the bus";
  auto* transports = FindControl<QLabel>(&page, CVelumoTestPropPage::kTransportText);
  auto* queues = FindControl<QLabel>(&page, CVelumoTestPropPage::kQueueText);
  EXPECT_EQ(transports->text().toStdString(), "");
  EXPECT_EQ(queues->text().toStdString(), "");
  Screenshot(&sheet, "test-waiting");

  EndSilence();
  FakeEngine engine;
  engine.Script()->outgoing = 2;
  EXPECT_TRUE(WaitFor([&] { return queues->text() == "Outgoing: 2\n"; }, 20000))
      << queues->text().toStdString();
  EXPECT_EQ(transports->text().toStdString(), "Outgoing: Handset 1 ready\n");
  EXPECT_TRUE(FindControl<QPushButton>(&page, CVelumoTestPropPage::kPurge)->isEnabled());
  Screenshot(&sheet, "test-live");
}

}  // namespace
