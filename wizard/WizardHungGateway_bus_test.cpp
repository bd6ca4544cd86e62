// The wizard's e-mail controls poll a gateway that owns its bus name and never answers (a
// stopped peer): the wizard keeps serving events while the question waits, and the answer
// shows once a live gateway answers.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTimer>

#include "emailgw/service/SMSEmailContract.h"
#include "emailgw/service/test/GatewayStandIn.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/registry/TestStore.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/ChildProcess.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"

namespace {

using platform::ui::testing::WaitFor;

// A gateway on the bus whose processors' states are fixed texts.
class StatesGateway : public platform::ipc::ServedObject {
 public:
  // Answers by exact method name, so the two spellings here must match what the caller sends. A
  // method outside these two comes back as a failure with E_NOTIMPL, not as an empty text that a
  // test could take for a status.
  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                                    const platform::ipc::Args&) override {
    if (method == "OutgoingProcessorStatus")
      return platform::ipc::MethodReply::Success({std::string("Polling")});
    if (method == "IncommingProcessorStatus")
      return platform::ipc::MethodReply::Success({std::string("Idle")});
    return platform::ipc::MethodReply::Failure(E_NOTIMPL, method);
  }
};

class WizardHungGateway : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    platform::ui::testing::TestApplication();
  }
  // Both possible owners of the bus name go first, so that a poll still waiting on one of them can
  // end. The store goes last, once the count of running polls has fallen to zero, because a worker
  // may outlive the test body.
  void TearDown() override {
    m_gateway.reset();
    m_peer.reset();
    EXPECT_TRUE(WaitFor([] { return platform::ui::BackgroundPoll::Running() == 0; }, 20000));
    TempStore::TearDown();
  }
  void ServeGateway() {
    m_gateway = std::make_unique<emailgw::testing::GatewayStandIn>(
        [] { return std::make_shared<StatesGateway>(); });
  }

  platform::ui::testing::RecordedBoxes m_boxes;
  std::unique_ptr<tools::testbus::ChildProcess> m_peer;
  std::unique_ptr<emailgw::testing::GatewayStandIn> m_gateway;
};

TEST_F(WizardHungGateway, StatusPollServesEventsWhileTheGatewayIsSilentThenShowsItsAnswer) {
  m_peer = std::make_unique<tools::testbus::ChildProcess>(
      std::vector<std::string>{VELUMO_SILENT_PEER, emailgw::kEmailGatewayBusName});
  // The poll must meet a name that has an owner but gives no answer; started earlier, it could
  // find no owner at all and end at once.
  ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, 20000));
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().pageFlowChanged = nullptr;
  sheet.AddPage(&sheet.m_pop3Host);
  sheet.show();
  CSettingsCtrl_EmailOutgoingPOP3& control = sheet.m_pop3Ctrl;
  auto* status = control.Window()->findChild<QLineEdit*>(
      QString::number(CSettingsCtrl_EmailOutgoingPOP3::kIdStatus));
  control.UpdateStatus();
  ASSERT_TRUE(control.IsPolling());
  bool ran = false;
  bool stillPolling = false;
  // A zero timer fires when the event loop next runs. Had UpdateStatus waited for the reply on
  // this thread, the poll would be over before the timer ran, and stillPolling would be false.
  QTimer::singleShot(0, [&] {
    ran = true;
    stillPolling = control.IsPolling();
  });
  ASSERT_TRUE(WaitFor([&] { return ran; }));
  EXPECT_TRUE(stillPolling) << "the wizard's thread waited on the bus";

  // The name has to be free before ServeGateway puts a live gateway on the bus. The peer's end
  // also ends the waiting poll, which leaves the placeholder text in the field.
  m_peer.reset();
  ASSERT_TRUE(tools::testbus::WaitForBusNameGone(emailgw::kEmailGatewayBusName, 20000));
  ASSERT_TRUE(WaitFor([&] { return !control.IsPolling(); }, 20000));
  EXPECT_EQ(status->text(), "...");
  ServeGateway();
  // The first poll ended without a status, so a second one is asked for; its text is the one
  // StatesGateway gives for OutgoingProcessorStatus.
  control.UpdateStatus();
  EXPECT_TRUE(WaitFor([&] { return status->text() == "Polling"; }, 20000))
      << status->text().toStdString();
}

}  // namespace
