// The TAP settings windows: opening from the settings, applying accepted and refused, the
// framing through the line settings dialog, and what the embedded form saves.

#include "plugins/tap/ui/CTapSettingsDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/telephony/ModemList.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "platform/ui/WindowHandles.h"
#include "plugins/common/ui/CCommSettingsDlg.h"

namespace {

using platform::ui::FindControl;
namespace uitest = platform::ui::testing;
namespace reg = platform::registry;
using Dlg = CTapSettingsDlg;
using plugins::tap::TAPIDeviceInfo;

// Deliberately not in alphabetical order: once the dialog has sorted them, index 0 is modem 1001
// and index 1 is modem 1002.
const std::vector<TAPIDeviceInfo> kModems = {{"Data modem on ttyS1", 1002},
                                             {"Acme 56k on ttyUSB0", 1001}};

// Gives each test a temporary registry store, a settings object with known values and a recorder
// for message boxes, so a refusal can be checked without a real window waiting for a click.
class TapSettingsDlg : public reg::testsupport::TempStore {
 protected:
  // The base class prepares the store first. The delay of 30500 ms is no whole number of seconds,
  // which lets the tests tell a value read from the control from one that was kept.
  void SetUp() override {
    TempStore::SetUp();
    uitest::TestApplication();
    auto& v = m_settings.Values();
    v.deviceId = 1002;
    v.dialupNumber = "0800123456";
    v.password = "pager";
    v.reconnectDelayAfterError = 30500;
    v.maxMsgLength = 240;
  }
  // Reads a value of slot 5, the device number that the embedded tests use. "<missing>" tells a
  // value that was never written from one stored as empty text.
  static std::string Stored(const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\5", KEY_READ,
                     &key) == ERROR_SUCCESS) {
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
      reg::CloseKey(key);
    }
    return data;
  }
  static void Type(QWidget* dialog, int id, const char* text) {
    FindControl<QLineEdit>(dialog, id)->setText(text);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
  // and fails at its own expectations.
  static void StoreModemPort(const char* id, const char* port) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE,
                             std::string(platform::telephony::kModemsKeyPath) + "\\" + id,
                             KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(key, "Port", port), ERROR_SUCCESS);
    reg::CloseKey(key);
  }

  // Must stay ahead of m_settings: members are initialised in the order of declaration, and
  // m_settings is built with this string.
  std::string m_error;
  plugins::tap::CConfigVelumoTapTransport m_settings{m_error};
  uitest::RecordedBoxes m_boxes;
};

TEST_F(TapSettingsDlg, OpensWithSortedModemsAndTheDelayInSeconds) {
  Dlg dialog(&m_settings, kModems, false, -1, nullptr);
  auto* modems = FindControl<QComboBox>(&dialog, Dlg::kModem);
  ASSERT_EQ(modems->count(), 2);
  EXPECT_EQ(modems->itemText(0), "Acme 56k on ttyUSB0");
  EXPECT_EQ(modems->currentText(), "Data modem on ttyS1");
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, Dlg::kRetryDelay)->text(), "30");
  EXPECT_EQ(FindControl<QComboBox>(&dialog, Dlg::kMinBaudrate)->currentText(), "300");
  EXPECT_EQ(FindControl<QComboBox>(&dialog, Dlg::kMaxBaudrate)->currentText(), "9600");

  // No row carries 4711, so the list must open without a selection instead of showing the first
  // modem as if it were configured.
  m_settings.Values().deviceId = 4711;  // a modem that is gone
  Dlg gone(&m_settings, kModems, false, -1, nullptr);
  EXPECT_EQ(FindControl<QComboBox>(&gone, Dlg::kModem)->currentIndex(), -1);
}

TEST_F(TapSettingsDlg, ModalApplyTakesTheControls) {
  Dlg dialog(&m_settings, kModems, false, -1, nullptr);
  Type(&dialog, Dlg::kRetryDelay, "45");
  Type(&dialog, Dlg::kMsgsPerConnection, "25");
  // Index 0 is 1001 after sorting. No modem ports are stored in this test, so the port box does
  // not override the choice.
  FindControl<QComboBox>(&dialog, Dlg::kModem)->setCurrentIndex(0);
  dialog.show();
  FindControl<QPushButton>(&dialog, platform::ui::kIdOk)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(m_boxes.boxes.empty());
  EXPECT_EQ(m_settings.Values().reconnectDelayAfterError, 45000);
  EXPECT_EQ(m_settings.Values().msgsPerConnection, 25);
  EXPECT_EQ(m_settings.Values().deviceId, 1001);
  // Device number -1 names no slot: OK changes the settings object and writes nothing to the
  // store.
  EXPECT_EQ(Stored("TAPIDeviceId"), "<missing>");
}

// One bad input for the parameterised test below. `text` also decides the kind of control: a
// string is typed into an edit, null clears a list.
struct Refusal {
  const char* name;
  int id;            // an edit, or a list to clear
  const char* text;  // null: clear the list's selection
  const char* problem;
};
// Each row breaks one input and names the whole text expected, so a second message for the same
// mistake fails the test. 39 and 2001 lie just outside the limits of 40 and 2000. 36001 s still
// fits in 32 bits as milliseconds, while 99999999 s is clamped first; both must end in the same
// message.
const Refusal kRefusals[] = {
    {"NoModem", Dlg::kModem, nullptr, "Please select a modem\n"},
    {"NoNumber", Dlg::kDialupNumber, "", "Please enter a phone number\n"},
    {"ShortLength", Dlg::kMaxMsgLength, "39", "Max message length must be between 40 to 2000\n"},
    {"LongLength", Dlg::kMaxMsgLength, "2001", "Max message length must be between 40 to 2000\n"},
    {"NoMessages", Dlg::kMsgsPerConnection, "0",
     "Msgs per connection must be between 1 to 10000\n"},
    {"NegativeMessages", Dlg::kMsgsPerConnection, "-1",
     "Msgs per connection must be between 1 to 10000\n"},
    {"NegativeDelay", Dlg::kRetryDelay, "-5", "Retry Delay After Error must not be negative\n"},
    {"DelayOverLimit", Dlg::kRetryDelay, "36001",
     "Retry Delay After Error must not be greater than 36000 secs\n"},
    {"DelayBeyond32Bits", Dlg::kRetryDelay, "99999999",
     "Retry Delay After Error must not be greater than 36000 secs\n"},
    {"NoMinRate", Dlg::kMinBaudrate, nullptr, "Please select a Min Baudrate\n"},
    {"NoMaxRate", Dlg::kMaxBaudrate, nullptr, "Please select a Max Baudrate\n"}};

class TapSettingsRefusal : public TapSettingsDlg, public testing::WithParamInterface<Refusal> {};

TEST_P(TapSettingsRefusal, KeepsTheDialogOpenAndTheSettings) {
  // The snapshot is compared at the end, to show that a refusal changes none of the values, not
  // just the one typed wrongly.
  const plugins::tap::TapSettingsValues before = m_settings.Values();
  Dlg dialog(&m_settings, kModems, false, -1, nullptr);
  if (GetParam().text) {
    Type(&dialog, GetParam().id, GetParam().text);
  } else {
    FindControl<QComboBox>(&dialog, GetParam().id)->setCurrentIndex(-1);
  }
  dialog.show();
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  // ASSERT, because the next lines index the first box and must not run when there is none.
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text,
            std::string("Please correct the following\n\n") + GetParam().problem);
  EXPECT_EQ(m_boxes.boxes[0].caption, "TAP Settings");
  EXPECT_EQ(m_settings.Values(), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, TapSettingsRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapSettingsDlg, FramingComesFromTheLineSettingsDialogWithoutARate) {
  Dlg dialog(&m_settings, kModems, false, -1, nullptr);
  // Set up before the click, because the click runs the line settings dialog modally and returns
  // only when that has closed.
  uitest::OnNextModal([](QWidget* modal) {
    // isVisibleTo asks whether the control would show if its dialog did, so the answer does not
    // depend on the dialog being on screen.
    EXPECT_FALSE(FindControl<QComboBox>(modal, CCommSettingsDlg::kBaudRate)->isVisibleTo(modal));
    FindControl<QComboBox>(modal, CCommSettingsDlg::kParity)->setCurrentText("Even");
    FindControl<QComboBox>(modal, CCommSettingsDlg::kDataBits)->setCurrentText("7");
    static_cast<QDialog*>(modal)->accept();
  });
  FindControl<QPushButton>(&dialog, Dlg::kCommsSettings)->click();
  // Parity and data bits come from the handler above; the stop bit was not touched and keeps its
  // earlier value.
  EXPECT_EQ(dialog.GetWorkingCommSettings(), "parity=E data=7 stop=1");
  EXPECT_EQ(m_settings.Values().commSettings, "parity=N data=8 stop=1") << "taken only on apply";
  dialog.accept();
  EXPECT_EQ(m_settings.Values().commSettings, "parity=E data=7 stop=1");
}

TEST_F(TapSettingsDlg, EmbeddedApplySavesAndKeepsTheHiddenValues) {
  QWidget page;
  // A plain pointer without a delete: CreateAsChild hands the form to `page`, which destroys it at
  // the end of the test.
  auto* form = new Dlg(&m_settings, kModems, true, 5, nullptr);
  const int32_t child = form->CreateAsChild(platform::ui::HandleOf(&page));
  EXPECT_EQ(FindControl<QLineEdit>(form, Dlg::kPassword), nullptr);
  Type(form, Dlg::kDialupNumber, "0800999000");
  EXPECT_TRUE(platform::ui::RequestApply(child));
  EXPECT_EQ(Stored("TAPIDeviceId"), "1002");
  EXPECT_EQ(Stored("TAPIDialupNumber"), "0800999000");
  // The embedded form has no controls for this and the next two values, so they are saved as
  // loaded. The delay stays 30500; read back from a seconds field it would be 30000.
  EXPECT_EQ(Stored("TAPMaxMsgLength"), "240");
  EXPECT_EQ(Stored("ReconnectDelayAfterError"), "30500");
  EXPECT_NE(Stored("TAPPassword"), "<missing>");

  // Without a slot number the apply is refused: slot 5 keeps the number saved above, and the one
  // box recorded comes from this form.
  auto* unnumbered = new Dlg(&m_settings, kModems, true, -1, nullptr);
  Type(unnumbered, Dlg::kDialupNumber, "0800111222");
  EXPECT_FALSE(
      platform::ui::RequestApply(unnumbered->CreateAsChild(platform::ui::HandleOf(&page))));
  EXPECT_EQ(Stored("TAPIDialupNumber"), "0800999000");
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text, "Device number not assinged");
}

// The modem's port could be set nowhere but in the store, so no port could be chosen here.
TEST_F(TapSettingsDlg, PortChoosesOrAddsTheModem) {
  // The ids match those in kModems, which is what links a row of the modem list to its stored
  // port.
  StoreModemPort("1001", "/dev/ttyUSB0");
  StoreModemPort("1002", "COM2");
  Dlg dialog(&m_settings, kModems, false, -1, nullptr);
  auto* port = FindControl<QComboBox>(&dialog, Dlg::kPort);
  EXPECT_TRUE(port->isEditable());
  EXPECT_EQ(port->currentText(), "COM2");  // the chosen modem's, as stored
  FindControl<QComboBox>(&dialog, Dlg::kModem)->setCurrentIndex(0);  // Acme 56k, 1001
  EXPECT_EQ(port->currentText(), "/dev/ttyUSB0");

  // The list still has 1001 selected, whose port is /dev/ttyUSB0. The text differs from that, so
  // the apply looks for the port's owner and finds 1002.
  port->setEditText("COM2");  // the other modem's port chooses it
  dialog.show();
  dialog.accept();
  EXPECT_EQ(m_settings.Values().deviceId, 1002);

  // The same dialog is applied a second time. No stored modem uses this port, so the new one gets
  // the highest id plus one, 1002 + 1 = 1003.
  port->setEditText("/dev/serial/by-id/usb-Pager_Modem-if00");  // no modem yet: one is added
  dialog.accept();
  // The streamed text is evaluated only when the expectation fails, so boxes[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.boxes[0].text;
  EXPECT_EQ(m_settings.Values().deviceId, 1003);
  std::vector<platform::telephony::ModemSettings> modems;
  ASSERT_EQ(platform::telephony::ReadModemList(modems), ERROR_SUCCESS);
  ASSERT_EQ(modems.size(), 3u);
  EXPECT_EQ(modems[2].id, 1003u);
  EXPECT_EQ(modems[2].port, "/dev/serial/by-id/usb-Pager_Modem-if00");
  EXPECT_EQ(modems[2].name, "Modem on /dev/serial/by-id/usb-Pager_Modem-if00");
}

// Makes pictures of both forms and checks nothing about them.
TEST_F(TapSettingsDlg, Screenshots) {
  StoreModemPort("1002", "/dev/ttyS1");
  Dlg modal(&m_settings, kModems, false, -1, nullptr);
  uitest::SaveScreenshot(&modal, "tap-settings");

  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* form = new Dlg(&m_settings, kModems, true, 5, nullptr);
  form->CreateAsChild(platform::ui::HandleOf(&page));
  // The embedded form does not open by itself: it is placed in the page's layout and shown before
  // the picture is taken.
  layout->addWidget(form);
  form->show();
  uitest::SaveScreenshot(&page, "tap-settings-embedded");
}

}  // namespace
