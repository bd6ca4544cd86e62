// The setup wizard's whole e-mail road, offscreen: from a store holding only what the installer
// writes, the wizard is driven page by page against the real VelumoServer on a private bus with
// the GSM modem on the simulated modem, and e-mail to SMS through the gateway's own SMTP
// listener. The gateway (velumo-testemail) runs while the last page is shown, which makes it
// re-read what the wizard wrote; a mail sent with swaks to the listener must reach the modem.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/service/SMSEmailContract.h"
#include "foundation/config/CConfigVelumo.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Proxy.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/test/WizardServerRig.h"

namespace {

namespace reg = platform::registry;
using platform::ui::CBitmapOptionButton;
using platform::ui::FindControl;
using platform::ui::WizardSheet;
using platform::ui::testing::WaitFor;
using tools::testbus::ChildProcess;

constexpr const char* kNumber = "447700900456";

class WizardEmailOnServer : public wizard_testing::WizardServerRig {
 protected:
  void SetUp() override {
    WizardServerRig::SetUp();
    if (Halted()) return;
    // The port of the mail server the gateway's reports go to (no page asks for it).
    ASSERT_NO_FATAL_FAILURE(
        Install({{"EmailGWSmtpServerPort", std::to_string(m_mailServer.Port())}}));
    ASSERT_NO_FATAL_FAILURE(StartServer({VELUMO_TEST_EMAIL}));
    EnumEngineStatus status = esUninitialised;
    ASSERT_TRUE(m_proxy->GetStatus(status).Ok());
  }
  void TearDown() override {
    m_gatewayClient.reset();
    Stop(m_gateway);
    WizardServerRig::TearDown();
  }

  static std::string Root(const std::string& name) {
    HKEY key = nullptr;
    std::string value = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return value;
    if (reg::QueryValue(key, name, &value) != ERROR_SUCCESS) value = "<missing>";
    reg::CloseKey(key);
    return value;
  }

  // The gateway with short waits, and this test as its client: a local server lives while it
  // has one.
  void StartGateway() {
    m_gateway = std::make_unique<ChildProcess>(std::vector<std::string>{
        VELUMO_TEST_EMAIL, "--mail-ms", "3000", "--pass-ms", "100", "--client-poll-ms", "50"});
    ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, 30000));
    std::shared_ptr<const platform::ipc::Contract> contract;
    ASSERT_TRUE(
        platform::ipc::Contract::Parse(kSMSEmailContractXml, emailgw::kSMSEmailInterface, contract)
            .Ok());
    std::shared_ptr<platform::ipc::Connection> connection;
    ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
    m_gatewayClient = std::make_unique<platform::ipc::Proxy>(
        connection, emailgw::kEmailGatewayBusName, emailgw::kSMSEmailObjectPath, contract);
    platform::ipc::Args out;
    ASSERT_TRUE(m_gatewayClient->Call("OutgoingProcessorStatus", {}, out).Ok());
  }
  int Swaks(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {"/usr/bin/swaks",
                                     "--silent",
                                     "2",
                                     "--server",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(m_listenPort)};
    argv.insert(argv.end(), more.begin(), more.end());
    return tools::testbus::RunProgram(argv);
  }

  testpeers::SmtpPeer m_mailServer;
  int m_listenPort = testpeers::UnusedLoopbackPort();
  std::unique_ptr<ChildProcess> m_gateway;
  std::unique_ptr<platform::ipc::Proxy> m_gatewayClient;
};

TEST_F(WizardEmailOnServer, MailToTheSmtpListenerSetUpByTheWizardArrivesAsAnSmsAtTheModem) {
  CVelumoSetupWizardPropSheet sheet;
  sheet.m_startup.SetTimerPeriod(100);
  sheet.RebuildPageFlow();
  sheet.show();

  // Sending only, through a GSM modem on the simulated modem's port.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_usage);
  FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kSendOnly)->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_NO_FATAL_FAILURE(ChooseTheSimulatedModemForSending(sheet));

  // Dialling rules, then the start-up page starts the engine and waits for the modem.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_diallingRules);
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_startup);
  ASSERT_TRUE(WaitFor(
      [&] { return sheet.WizardButtons() == (WizardSheet::kBack | WizardSheet::kNext); }, 30000))
      << FindControl<QLabel>(&sheet.m_startup, CVelumoStartupPropPage::kStatusText)
             ->text()
             .toStdString();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_test);
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(sheet.PressNext());

  // E-mail integration over SMTP in both directions: the listener page, then the mail server's.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_emailOptions);
  auto* setup =
      FindControl<QCheckBox>(&sheet.m_emailOptions, CVelumoEmailOptionsPropPage::kIdSetup);
  if (!setup->isChecked()) setup->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_emailConnectivity);
  FindControl<CBitmapOptionButton>(&sheet.m_emailConnectivity,
                                   CVelumoEmailConnectivityPropPage::kIdSmtp)
      ->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_smtpListenerHost);
  auto edit = [](CSettingsCtrl& control, int id) {
    return control.Window()->findChild<QLineEdit*>(QString::number(id));
  };
  edit(sheet.m_smtpListenerCtrl, CSettingsCtrl_EmailOutgoingSMTP::kIdPort)
      ->setText(QString::number(m_listenPort));
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_smtpServerHost);
  using S = CSettingsCtrl_EmailIncomingSMTP;
  edit(sheet.m_smtpServerCtrl, S::kIdSmtpServer)->setText("127.0.0.1");
  edit(sheet.m_smtpServerCtrl, S::kIdToAddress)->setText("ops@example.com");
  edit(sheet.m_smtpServerCtrl, S::kIdFromAddress)->setText("gw@example.com");
  EXPECT_TRUE(m_sim.Submissions().empty());

  // The last page writes the configuration and has the running gateway re-read it.
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_complete);
  EXPECT_EQ(Root("EmailGWOutgoingEnabled"), "1");
  EXPECT_EQ(Root("EmailGWOutgoingProtocol"), "SMTP");
  EXPECT_EQ(Root("EmailGWOutgoingSMTPListeningPort"), std::to_string(m_listenPort));
  FindControl<QCheckBox>(&sheet.m_complete, CVelumoSetupCompletePropPage::kIdLaunchConsole)
      ->setChecked(false);
  ASSERT_TRUE(sheet.PressFinish());
  for (const auto& box : m_boxes.boxes) ADD_FAILURE() << box.text;

  // The listener opens on its next pass; the number comes from the To address.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Swaks({"--quit-after", "EHLO"}) == 0;
      },
      20000))
      << "the listener never opened";
  ASSERT_EQ(Swaks({"--from", "jo@example.com", "--to", std::string(kNumber) + "@gw.example",
                   "--header", "Subject: Meeting", "--body", "Room 4 at noon"}),
            0);
  ASSERT_TRUE(WaitFor([&] { return !m_sim.Submissions().empty(); }, 30000))
      << "no SMS reached the modem";
  const auto submissions = m_sim.Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  const auto pdu = gsm::testing::ReadSubmit(submissions[0].pduHex);
  EXPECT_EQ(pdu.number, kNumber);
  // The default template; the reader gives septets as they are ('@' is 0 in the GSM alphabet), and
  // the body keeps the line ends the mail carried.
  const std::string expected =
      std::string("F:jo") + '\0' + "example.com\nS:Meeting\nRoom 4 at noon";
  EXPECT_EQ(pdu.text.substr(0, expected.size()), expected);
  EXPECT_EQ(pdu.text.find_first_not_of("\r\n", expected.size()), std::string::npos) << pdu.text;
}

}  // namespace
