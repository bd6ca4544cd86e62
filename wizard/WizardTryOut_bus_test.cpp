// The README's try-out, offscreen: a fresh folder set up by velumo-testbus's try-out for this
// build, where the bus starts VelumoServer, VelumoEmail and VelumoCoreServices on demand, and
// the wizard driven from its first page to the last on the simulated modem, with a loopback
// SMTP server and POP3 mailbox behind the e-mail tests. No error box may open on the way. Then
// the console of the same try-out shows the server running and its slot connected.
// Plug-in modules load only from a root-owned folder: root only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/CVelumoHandsetPage.h"
#include "console/CVelumoPropSheet.h"
#include "console/CVelumoStatusPage.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "foundation/config/CConfigVelumo.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/CBitmapOptionButton.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/tryout/TryOut.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardPictures.h"

namespace {

using platform::ui::CBitmapOptionButton;
using platform::ui::FindControl;
using platform::ui::WizardSheet;
using platform::ui::testing::WaitFor;

// Typed into the test page, then compared with the number decoded from what the modem was given.
constexpr const char* kNumber = "447700900555";

// Holds the bus, the try-out and the recorded message boxes for one run. The try-out is prepared
// by the test body and not by SetUp, so that a failure there can end the test.
class WizardTryOut : public platform::registry::testsupport::TempStore {
 protected:
  void SetUp() override {
    // The skip comes before anything is set up, which is why TearDown returns at once for a
    // skipped test.
    if (geteuid() != 0) GTEST_SKIP() << "plug-in modules load only from a root-owned folder";
    TempStore::SetUp();
    platform::ui::testing::TestApplication();
    platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
    // The programs the bus starts take the environment of its start.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    m_bus.Start();
  }
  void TearDown() override {
    // Google Test runs TearDown after a skip in SetUp too, and at that point neither the store nor
    // the bus has been started.
    if (IsSkipped()) return;
    // Background polls may still be calling programs on the bus, so they get up to 20 seconds to
    // end before the try-out and the bus go away.
    EXPECT_TRUE(WaitFor([] { return platform::ui::BackgroundPoll::Running() == 0; }, 20000));
    // Taken down in the reverse order of setting up: the try-out, then the bus, then the store.
    m_tryOut.reset();
    m_bus.Stop();
    TempStore::TearDown();
  }

  // An ASSERT in a helper leaves just the helper, so the caller wraps this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void PrepareTryOut() {
    // The folder that holds the server program is taken as the build to try out.
    m_tryOut = std::make_unique<tools::tryout::TryOut>(
        std::filesystem::path(VELUMO_SERVER_PATH).parent_path().string());
    m_tryOut->Prepare();
    ASSERT_NE(m_tryOut->Modem(), nullptr);
    // Preparing reports its steps as notes; a note containing "fail" fails the test but lets it
    // run on, so that later checks can show the consequences.
    for (const std::string& note : m_tryOut->Notes())
      EXPECT_EQ(note.find("fail"), std::string::npos) << note;
  }

  // Writes one value directly under the product key, beside the values the programs read from
  // there.
  static void SetRoot(const std::string& name, const std::string& value) {
    namespace reg = platform::registry;
    HKEY key = nullptr;
    ASSERT_EQ(
        reg::CreateKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
    reg::CloseKey(key);
  }

  void Screenshot(QWidget* window, const std::string& name) {
    platform::ui::testing::SaveScreenshotIn(window, VELUMO_TRYOUT_SCREENSHOT_DIR, name);
  }

  // Every box that reports an error.
  std::vector<std::string> ErrorBoxes() const {
    std::vector<std::string> errors;
    // rfind with position 0 matches at the start of the text only, so a success box that mentions
    // an error further on is not counted.
    for (const auto& box : m_boxes.boxes)
      if (box.text.rfind("An error has occured", 0) == 0) errors.push_back(box.text);
    return errors;
  }

  tools::testbus::PrivateBus m_bus;
  std::unique_ptr<tools::tryout::TryOut> m_tryOut;
  platform::ui::testing::RecordedBoxes m_boxes;
};

TEST_F(WizardTryOut, ReachesTheLastPageOnAFreshFolderWithoutAnErrorBox) {
  ::testpeers::SmtpPeer smtpPeer;
  // Both peers are declared before the sheet and so are destroyed after it; their ports stay open
  // while a page can still use them.
  emailgw::testpeers::Pop3Peer pop3Peer;
  ASSERT_NO_FATAL_FAILURE(PrepareTryOut());
  // Where the try-out's user would name real mail servers, the loopback peers' ports.
  SetRoot("EmailGWSmtpServerPort", std::to_string(smtpPeer.Port()));
  SetRoot("EmailGWPop3ServerPort", std::to_string(pop3Peer.Port()));

  CVelumoSetupWizardPropSheet sheet;
  // A short tick keeps the wait on the start-up page close to the time the server really needs.
  sheet.m_startup.SetTimerPeriod(100);
  // The flow is built from the choices before the sheet is shown, so that there is a first page to
  // activate.
  sheet.RebuildPageFlow();
  sheet.show();

  // Sending and receiving through one GSM modem: the simulated one, whose port is offered.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_usage);
  FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kBoth)->click();
  Screenshot(&sheet, "usage");
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendChoice);
  FindControl<CBitmapOptionButton>(&sheet.m_sendChoice, CVelumoTransportSelectorPropPage::kGsmModem)
      ->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendSetup);
  QWidget* form = sheet.m_sendSetup.SettingsWindow();
  // When the settings form could not be made, the reason is in an error box, so the first box's
  // text becomes the failure message.
  ASSERT_NE(form, nullptr) << (ErrorBoxes().empty() ? "" : ErrorBoxes()[0]);
  ASSERT_NE(form->findChild<QComboBox*>(), nullptr);
  // Nothing was chosen in the list: the simulated modem's port has to be the one already selected.
  EXPECT_EQ(form->findChild<QComboBox*>()->currentText().toStdString(), m_tryOut->ModemLink());
  Screenshot(&sheet, "send-setup");
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_receiveChoice);
  FindControl<CBitmapOptionButton>(&sheet.m_receiveChoice,
                                   CVelumoTransportSelectorPropPage::kGsmModem)
      ->click();
  ASSERT_TRUE(sheet.PressNext());
  // Both directions use transport 1 and so share slot 1. The form filled in for sending covers
  // receiving too, and the flow goes straight to the dialling rules without a receive setup page.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_diallingRules);
  ASSERT_TRUE(sheet.PressNext());

  // The bus starts the server; the page waits for the modem.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_startup);
  auto text = [](QWidget* page, int id) {
    return FindControl<QLabel>(page, id)->text().toStdString();
  };
  // The page turns Next on once the transports are connected, so the button state is the signal to
  // wait for. Up to 60 seconds are allowed, because the server has to start and bring up the modem
  // first.
  ASSERT_TRUE(WaitFor(
      [&] { return sheet.WizardButtons() == (WizardSheet::kBack | WizardSheet::kNext); }, 60000))
      << text(&sheet.m_startup, CVelumoStartupPropPage::kStatusText) << " / "
      << text(&sheet.m_startup, CVelumoStartupPropPage::kTransportText) << " / "
      << (ErrorBoxes().empty() ? "" : ErrorBoxes()[0]);
  EXPECT_EQ(text(&sheet.m_startup, CVelumoStartupPropPage::kTransportText),
            "Outgoing Transport Status:   Connected\n\nIncoming Transport Status:   Connected");
  Screenshot(&sheet, "startup");

  // The page's own test message reaches the modem.
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_test);
  FindControl<QLineEdit>(&sheet.m_test, CVelumoTestPropPage::kTestNumber)->setText(kNumber);
  FindControl<QPushButton>(&sheet.m_test, CVelumoTestPropPage::kLaunch)->click();
  // The footer is polled for "sent.", which the page shows after the message has gone through the
  // server; on a timeout the footer's last text tells how far it came.
  ASSERT_TRUE(WaitFor(
      [&] { return text(&sheet.m_test, CVelumoTestPropPage::kFooter).find("sent.") != std::string::npos; },
      60000))
      << text(&sheet.m_test, CVelumoTestPropPage::kFooter);
  const auto submissions = m_tryOut->Modem()->Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  // The number is read back from the PDU the modem received, so this covers the whole way from the
  // edit field through the server to the device.
  EXPECT_EQ(gsm::testing::ReadSubmit(submissions[0].pduHex).number, kNumber);
  Screenshot(&sheet, "test");

  // E-mail through the gateway the bus starts: the POP3 mailbox and the SMTP server, tested.
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_emailOptions);
  auto* setup =
      FindControl<QCheckBox>(&sheet.m_emailOptions, CVelumoEmailOptionsPropPage::kIdSetup);
  // A click toggles the box, so it is clicked only when the option is not already on.
  if (!setup->isChecked()) setup->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_emailConnectivity);
  FindControl<CBitmapOptionButton>(&sheet.m_emailConnectivity,
                                   CVelumoEmailConnectivityPropPage::kIdPop3)
      ->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_pop3Host);
  // The controls inside a settings form carry their id in decimal as object name, which is how
  // findChild finds them.
  auto edit = [](CSettingsCtrl& control, int id) {
    return control.Window()->findChild<QLineEdit*>(QString::number(id));
  };
  using P = CSettingsCtrl_EmailOutgoingPOP3;
  // Only the host is entered here; the peer's port comes from the value written to the store at
  // the start.
  edit(sheet.m_pop3Ctrl, P::kIdServer)->setText("127.0.0.1");
  edit(sheet.m_pop3Ctrl, P::kIdUsername)->setText(QString::fromStdString(pop3Peer.User()));
  edit(sheet.m_pop3Ctrl, P::kIdPassword)->setText(QString::fromStdString(pop3Peer.Password()));
  // The outcome of this test appears in a message box, which is checked with the others after
  // Finish.
  FindControl<QPushButton>(sheet.m_pop3Ctrl.Window(), P::kIdTest)->click();
  Screenshot(&sheet, "pop3");
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_smtpServerHost);
  using S = CSettingsCtrl_EmailIncomingSMTP;
  edit(sheet.m_smtpServerCtrl, S::kIdSmtpServer)->setText("127.0.0.1");
  edit(sheet.m_smtpServerCtrl, S::kIdToAddress)->setText("ops@example.com");
  edit(sheet.m_smtpServerCtrl, S::kIdFromAddress)->setText("gw@example.com");
  FindControl<QPushButton>(sheet.m_smtpServerCtrl.Window(), S::kIdTest)->click();
  // WaitForMail reports a missing mail by an exception. It is caught here to add the texts of the
  // boxes, where the gateway's own reason would be.
  try {
    EXPECT_EQ(smtpPeer.WaitForMail(1).to, std::vector<std::string>{"ops@example.com"});
  } catch (const std::exception& e) {
    std::string shown;
    for (const auto& box : m_boxes.boxes) shown += "\n" + box.text;
    FAIL() << e.what() << "; the boxes shown:" << shown;
  }
  Screenshot(&sheet, "smtp-server");

  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_complete);
  Screenshot(&sheet, "complete");
  // With the option off, Finish does not launch a separate console; the test opens its own below,
  // in this process.
  FindControl<QCheckBox>(&sheet.m_complete, CVelumoSetupCompletePropPage::kIdLaunchConsole)
      ->setChecked(false);
  ASSERT_TRUE(sheet.PressFinish());

  std::vector<std::string> shown;
  for (const auto& box : m_boxes.boxes) shown.push_back(box.text);
  // Comparing the whole list checks three things: both mail tests succeeded, they ran in this
  // order, and no other box opened between the first page and Finish.
  EXPECT_EQ(shown, (std::vector<std::string>{"Successfully Connected to POP3 server",
                                             "Successfully sent an email to ops@example.com"}));

  // The console of the same try-out shows the server that the wizard set up.
  m_boxes.boxes.clear();
  // The list was emptied just before, so what the last loop finds belongs to the console alone.
  CVelumoPropSheet console;
  ASSERT_TRUE(console.Initialise());
  console.OnInitDialog();
  console.show();
  EXPECT_FALSE(console.IsReadOnly());
  CVelumoStatusPage& status = console.GetStatusPage();
  ASSERT_TRUE(WaitFor([&] {
    return text(&status, CVelumoStatusPage::kIdStateText) == "Running";
  }, 20000)) << text(&status, CVelumoStatusPage::kIdStateText);
  Screenshot(&console, "console-status");
  CVelumoHandsetPage& transports = console.GetHandsetPage();
  ASSERT_TRUE(console.SetActivePage(&transports));
  ASSERT_TRUE(WaitFor([&] {
    // Index 0 is the first slot, the one that both directions share.
    return FindControl<QLineEdit>(&transports, CVelumoHandsetPage::kIdStatus[0])->text() ==
           "Connected";
  }, 20000));
  Screenshot(&console, "console-transports");
  // The console is closed before the boxes are looked at, so a box opened by closing it counts as
  // a failure too.
  console.reject();
  for (const auto& box : m_boxes.boxes) ADD_FAILURE() << box.text;
}

}  // namespace
