// The wizard's start-up and test pages against a server that owns its bus name and never
// answers (a stopped peer): the wizard keeps serving events while a pass waits, and once the
// peer is gone a live engine's answer shows; and the bus killed and started again under the
// start-up page. The pages are also photographed while they wait and once answered (into the
// build tree, for looking at; the docs' pictures are wizard_test's).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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
#include "tools/testbus/PrivateBus.h"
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

// The bus killed under the start-up page and started again: a tick's pass fails at its start
// and at its status, and its error box stays open (serving events, as a modal box does) while
// later passes find the server again. Answering it shows nothing more. (It brought a second
// box with the same text, naming UpdateStatus, and the page said the failure again over
// "Velumo has successfully started".)
class WizardBusGone : public wizard_testing::WizardFixture {
 protected:
  // Each box is recorded and stays open while `whileOpen` runs (once).
  class HeldBoxes : public platform::ui::testing::RecordedBoxes {
   public:
    void ShowOk(QWidget* owner, const std::string& text, const std::string& caption,
                platform::ui::MessageIcon icon) override {
      RecordedBoxes::ShowOk(owner, text, caption, icon);
      if (auto open = std::exchange(whileOpen, nullptr)) open();
      ++answered;
    }
    std::function<void()> whileOpen;
    size_t answered = 0;
  };
  // systemd and the engine on the bus there is now; each ends with its bus.
  void Serve() {
    m_busSystemd =
        std::make_unique<tools::testbus::FakeServiceManager>(platform::service::DefaultUnitDir());
    m_busSystemd->SetActiveState(CVelumoServerConnection::kServerUnit, "active");
    m_engine = std::make_unique<FakeEngine>();
  }

  std::unique_ptr<tools::testbus::FakeServiceManager> m_busSystemd;
  std::unique_ptr<FakeEngine> m_engine;
};

TEST_F(WizardBusGone, StartupPageShowsAFailureOnlyWhileItLasts) {
  tools::testbus::PrivateBus bus;  // the wizard's bus, killed and started again below
  bus.Start();
  InstallService(true);
  Serve();
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().pageFlowChanged = nullptr;
  sheet.Model().send = true;
  sheet.Model().receive = false;
  sheet.Model().sendTransport = 1;
  sheet.AddPage(&sheet.m_usage);
  sheet.AddPage(&sheet.m_startup);
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());
  CVelumoStartupPropPage& page = sheet.m_startup;
  page.SetTimerPeriod(20);
  auto status = [&] {
    return FindControl<QLabel>(&page, CVelumoStartupPropPage::kStatusText)->text().toStdString();
  };
  auto started = [&] {
    return !FindControl<QLabel>(&page, CVelumoStartupPropPage::kSuccessText)->isHidden();
  };
  ASSERT_TRUE(WaitFor(started, 20000)) << status();

  auto slotFailed = [&] {
    return !FindControl<QLabel>(&page, CVelumoStartupPropPage::kFailureText)->isHidden();
  };
  HeldBoxes boxes;
  boxes.whileOpen = [&] {
    bus.Start();
    Serve();
    // Later passes shown: the slot failing, then everything running again.
    m_engine->Script()->handset = hsDeviceFailure;
    EXPECT_TRUE(WaitFor(slotFailed, 20000)) << status();
    m_engine->Script()->handset = hsConnected;
    EXPECT_TRUE(WaitFor(started, 20000)) << status();
  };
  bus.Kill();
  ASSERT_TRUE(WaitFor([&] { return boxes.answered > 0; }, 20000)) << status();
  // Just answered: the page shows what holds now, with no second box.
  EXPECT_TRUE(started());
  EXPECT_EQ(status(), "Status:  Velumo started");
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconRunning);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "An error has occured\n\nCould not query service status\n\n"
            "Function: CVelumoStartupPropPage::OnTimer");
  platform::ui::testing::SaveScreenshotIn(&sheet, VELUMO_WIZARD_WAIT_SCREENSHOT_DIR,
                                          "startup-bus-back");
  // A later failure of the same kind is shown again.
  boxes.whileOpen = nullptr;
  bus.Kill();
  EXPECT_TRUE(WaitFor([&] { return boxes.boxes.size() > 1; }, 20000)) << status();
  EXPECT_EQ(status(), "Status:  Could not query service status");
  platform::ui::testing::SaveScreenshotIn(&sheet, VELUMO_WIZARD_WAIT_SCREENSHOT_DIR,
                                          "startup-bus-gone");
  m_engine.reset();
  m_busSystemd.reset();
}

}  // namespace
