// The setup wizard end to end, offscreen: from a store holding only what the installer writes,
// the wizard is driven page by page against the real VelumoServer on a private bus (a stand-in
// for systemd reports its service running) with the GSM modem on the simulated modem. The test
// page's button launches the test program; here a stand-in that sends one message through the
// client library (velumo-send), whose PDU must reach the modem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <sstream>

#include "foundation/config/CConfigVelumo.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/test/OwnPass.h"
#include "wizard/test/WizardServerRig.h"

namespace {

namespace reg = platform::registry;
using platform::ui::CBitmapOptionButton;
using platform::ui::FindControl;
using platform::ui::WizardSheet;
using platform::ui::testing::WaitFor;

constexpr const char* kNumber = "447700900123";
constexpr const char* kText = "Hello from the Velumo Setup Wizard";

class WizardOnServer : public wizard_testing::WizardServerRig {
 protected:
  void SetUp() override {
    WizardServerRig::SetUp();
    if (Halted()) return;
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteTestProgram();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_EQ(EngineStatus(), esRunning);
  }

  // "Enabled Incoming Outgoing Transport CommPort" of a slot.
  static std::string Slot(int n) {
    HKEY key = nullptr;
    if (reg::OpenKey(
            HKEY_LOCAL_MACHINE,
            std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\" + std::to_string(n),
            KEY_READ, &key) != ERROR_SUCCESS)
      return "<missing>";
    std::string out;
    for (const char* name : {"Enabled", "Incoming", "Outgoing", "Transport", "CommPort"}) {
      std::string value;
      if (reg::QueryValue(key, name, &value) != ERROR_SUCCESS) value = "-";
      out += (out.empty() ? "" : " ") + value;
    }
    reg::CloseKey(key);
    return out;
  }

  // The program the test page launches: sends one message and leaves its output and exit code.
  void WriteTestProgram() {
    const std::string path = Dir() + "/" + CVelumoTestPropPage::kTestProgram;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "'" << VELUMO_SEND_PATH << "' --wait 30000 " << kNumber << " '" << kText
                        << "' >'" << Dir() << "/test.log' 2>&1\n"
                        << "echo $? >'" << Dir() << "/test.rc.new' && mv '" << Dir()
                        << "/test.rc.new' '" << Dir() << "/test.rc'\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string TestProgramResult(const char* file) const {
    std::ifstream in(Dir() + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  EnumEngineStatus EngineStatus() {
    EnumEngineStatus status = esUninitialised;
    const auto result = m_proxy->GetStatus(status);
    EXPECT_TRUE(result.Ok()) << result.description;
    return status;
  }
};

TEST_F(WizardOnServer, SetsUpTheModemStartsTheServerAndSendsTheTestMessage) {
  CVelumoSetupWizardPropSheet sheet;
  sheet.m_startup.SetTimerPeriod(100);
  sheet.RebuildPageFlow();
  sheet.show();

  // Usage: sending only. Leaving the page stops the engine, so that the modem is free.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_usage);
  FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kSendOnly)->click();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_TRUE(WaitFor([&] { return EngineStatus() == esStopped; }, 20000));

  // Sending through a GSM modem, on the simulated modem's port by its stable name.
  ASSERT_NO_FATAL_FAILURE(ChooseTheSimulatedModemForSending(sheet));
  EXPECT_EQ(Slot(1), "1 0 1 GSM Modem " + ModemLink());
  for (int n = 2; n <= 8; ++n) EXPECT_EQ(Slot(n).substr(0, 6), "0 0 0 ") << n;
  EXPECT_EQ(EngineStatus(), esStopped) << "setting up keeps the engine stopped";

  // The dialling rules page, then the start-up page starts the engine and waits for the modem.
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_diallingRules);
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_startup);
  ASSERT_TRUE(WaitFor(
      [&] { return sheet.WizardButtons() == (WizardSheet::kBack | WizardSheet::kNext); }, 30000))
      << FindControl<QLabel>(&sheet.m_startup, CVelumoStartupPropPage::kStatusText)
             ->text()
             .toStdString()
      << " / "
      << FindControl<QLabel>(&sheet.m_startup, CVelumoStartupPropPage::kTransportText)
             ->text()
             .toStdString();
  EXPECT_EQ(FindControl<QLabel>(&sheet.m_startup, CVelumoStartupPropPage::kStatusText)
                ->text()
                .toStdString(),
            "Status:  Velumo started");
  EXPECT_EQ(FindControl<QLabel>(&sheet.m_startup, CVelumoStartupPropPage::kTransportText)
                ->text()
                .toStdString(),
            "Outgoing Transport Status:   Connected\n\n");
  EXPECT_EQ(EngineStatus(), esRunning);
  EnumHandsetStatus handset = hsDisabled;
  ASSERT_TRUE(m_proxy->GetHandsetStatus(1, handset).Ok());
  EXPECT_EQ(handset, hsConnected);
  for (const std::string& call : m_systemd->Calls()) {
    EXPECT_NE(call.rfind("StartUnit", 0), 0u) << call;  // the running service's engine was started
  }

  // The test page launches the test program, whose message reaches the modem as its PDU.
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_test);
  EXPECT_TRUE(m_sim.Submissions().empty());
  FindControl<QPushButton>(&sheet.m_test, CVelumoTestPropPage::kLaunch)->click();
  ASSERT_TRUE(WaitFor([&] { return !TestProgramResult("test.rc").empty(); }, 60000));
  EXPECT_EQ(TestProgramResult("test.rc"), "0\n") << TestProgramResult("test.log");
  const auto submissions = m_sim.Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  const auto pdu = gsm::testing::ReadSubmit(submissions[0].pduHex);
  EXPECT_EQ(pdu.number, kNumber);
  EXPECT_EQ(pdu.text, kText);
  EXPECT_EQ(pdu.dataCodingScheme, 0x00);

  ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(sheet.m_test));
  EXPECT_EQ(
      FindControl<QLabel>(&sheet.m_test, CVelumoTestPropPage::kTransportText)->text().toStdString(),
      "Outgoing: Connected\n");
  EXPECT_EQ(
      FindControl<QLabel>(&sheet.m_test, CVelumoTestPropPage::kQueueText)->text().toStdString(),
      "Outgoing: 0\n");
  for (const auto& box : m_boxes.boxes) ADD_FAILURE() << box.text;
}

// Without the test program the button started nothing and said nothing.
class WizardTestWithoutProgram : public wizard_testing::WizardServerRig {
 protected:
  void SetUp() override {
    WizardServerRig::SetUp();
    if (Halted()) return;
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::string slot = std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\1";
    for (const auto& [name, value] : Values{{"Enabled", "1"},
                                            {"Outgoing", "1"},
                                            {"Incoming", "0"},
                                            {"Transport", "GSM Modem"},
                                            {"CommPort", m_sim.DevicePath()}})
      SetValue(slot, name, value);
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
};

TEST_F(WizardTestWithoutProgram, PageSendsTheTestMessageToTheTypedNumber) {
  platform::ui::WizardPage before;
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().send = true;
  sheet.Model().receive = false;
  sheet.Model().sendTransport = 1;
  sheet.AddPage(&before);
  sheet.AddPage(&sheet.m_test);
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());
  CVelumoTestPropPage& page = sheet.m_test;
  page.SetTimerPeriod(100);
  EXPECT_TRUE(page.SendsTestMessage());
  auto* launch = FindControl<QPushButton>(&page, CVelumoTestPropPage::kLaunch);
  EXPECT_EQ(launch->text().toStdString(), "Send Test Message");
  auto* footer = FindControl<QLabel>(&page, CVelumoTestPropPage::kFooter);

  launch->click();  // no number yet
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text,
            "Please enter the mobile phone number to send the test message to");
  m_boxes.boxes.clear();

  FindControl<QLineEdit>(&page, CVelumoTestPropPage::kTestNumber)->setText(" 447700900123 ");
  launch->click();
  EXPECT_EQ(footer->text().toStdString(), "Test message to 447700900123: sending...");
  ASSERT_TRUE(WaitFor([&] { return footer->text().contains("sent."); }, 60000))
      << footer->text().toStdString();
  EXPECT_EQ(
      footer->text().toStdString(),
      "Test message to 447700900123: sent. Press Next to continue when you have finished testing.");
  const auto submissions = m_sim.Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  const auto pdu = gsm::testing::ReadSubmit(submissions[0].pduHex);
  EXPECT_EQ(pdu.number, kNumber);
  EXPECT_EQ(pdu.text, CVelumoTestPropPage::kTestText);
  for (const auto& box : m_boxes.boxes) ADD_FAILURE() << box.text;
}

}  // namespace
