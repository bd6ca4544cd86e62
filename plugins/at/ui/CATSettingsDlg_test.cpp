// The AT settings windows: opening from the slot settings, applying accepted and refused, what
// reaches the store from the embedded form, and the line settings dialog behind their buttons.

#include "plugins/at/ui/CATSettingsDlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/util/StringUtils.h"
#include "platform/registry/TestStore.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "platform/ui/WindowHandles.h"
#include "plugins/at/ATPluginInfo.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/common/ui/CCommSettingsDlg.h"

namespace {

using platform::ui::FindControl;
namespace uitest = platform::ui::testing;
namespace reg = platform::registry;

// These values pass every rule, so a test that spoils one of them gets exactly one problem
// reported. The line settings are left unset, which makes the transport type's default apply.
CVelumoATSettings Slot(const char* transport) {
  CVelumoATSettings s;
  s.transport = transport;
  s.commPort = "COM3";
  s.maxConcatMsgs = 3;
  s.logFilePath = "/var/log/velumo/at.log";
  return s;
}

void SetText(QWidget* dialog, int id, const char* text) {
  FindControl<QLineEdit>(dialog, id)->setText(text);
}
// For the modal form only, since the embedded one has no such label to read.
QString CurrentSettings(QWidget* dialog) {
  return FindControl<QLabel>(dialog, CATSettingsDlg::kCurrentSettings)->text();
}

class ATSettingsDlg : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    // Qt needs an application object before the first widget is constructed, so this belongs here
    // and not in the tests.
    uitest::TestApplication();
  }
  // Reads slot 4 only, which is why the embedded forms in these tests that are meant to write are
  // given device number 4.
  static std::string Stored(const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", KEY_READ,
                     &key) == ERROR_SUCCESS) {
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
      reg::CloseKey(key);
    }
    return data;
  }
  // Collects the message boxes a test causes. The fixture is built anew for each test, so the
  // counts start from zero.
  uitest::RecordedBoxes m_boxes;
};

TEST_F(ATSettingsDlg, OpensWithTheSlotAndItsTypesLineSettings) {
  // The slot stores no line settings, so the baud rate shown must come from the transport type.
  const std::pair<const char*, const char*> kTypes[] = {{"Handset", "19200"},
                                                        {"GSM Modem", "9600"}};
  for (const auto& [type, baud] : kTypes) {
    CVelumoATSettings s = Slot(type);
    // A device number of -1 is enough for the modal form, because it does not write the slot
    // itself.
    CATSettingsDlg dialog(&s, false, -1, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QString(type) + " Settings");
    EXPECT_EQ(CurrentSettings(&dialog),
              QString("Current Settings: baudrate=%1 parity=N data=8 stop=1").arg(baud));
    EXPECT_EQ(FindControl<QComboBox>(&dialog, CATSettingsDlg::kCommPort)->currentText(), "COM3");
    EXPECT_EQ(FindControl<QLineEdit>(&dialog, CATSettingsDlg::kMaxConcat)->text(), "3");
  }
}

// The port list offered only COM1 to COM16 and ttyUSB/ttyACM nodes and could not be typed
// into: a pseudo-terminal or a stable by-id name could not be chosen.
TEST_F(ATSettingsDlg, PortIsStoredAsTyped) {
  for (const char* typed : {"/dev/pts/7", "/dev/serial/by-id/usb-Maker_Modem-if00-port0", "COM7"}) {
    CVelumoATSettings s = Slot("GSM Modem");
    CATSettingsDlg dialog(&s, false, -1, nullptr);
    auto* port = FindControl<QComboBox>(&dialog, CATSettingsDlg::kCommPort);
    EXPECT_TRUE(port->isEditable());
    // The leading blank must not reach the settings: " COM7" is expected back as "COM7".
    port->setEditText(QString(" ") + typed);
    dialog.show();
    FindControl<QPushButton>(&dialog, platform::ui::kIdOk)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.commPort, typed);
  }
}

TEST_F(ATSettingsDlg, ModalApplyTakesTheControlsAndWritesNothing) {
  CVelumoATSettings s = Slot("Handset");
  CATSettingsDlg dialog(&s, false, -1, nullptr);
  FindControl<QComboBox>(&dialog, CATSettingsDlg::kCommPort)->setCurrentText("COM7");
  // The plus sign and the blanks are dropped on apply, leaving "447700900123".
  SetText(&dialog, CATSettingsDlg::kSmsc, "+44 7700 900123");
  SetText(&dialog, CATSettingsDlg::kPin, "1234");
  SetText(&dialog, CATSettingsDlg::kMaxConcat, "12");
  FindControl<QCheckBox>(&dialog, CATSettingsDlg::kLogging)->setChecked(true);
  dialog.show();
  FindControl<QPushButton>(&dialog, platform::ui::kIdOk)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(m_boxes.boxes.empty());
  EXPECT_EQ(s.commPort, "COM7");
  EXPECT_EQ(s.smscNumber, "447700900123");
  EXPECT_EQ(s.pin, "1234");
  EXPECT_EQ(s.maxConcatMsgs, 12);
  EXPECT_TRUE(s.enableLogging);
  // Accepting changes only the object in memory; storing it is left to the plug-in that opened the
  // dialog.
  EXPECT_EQ(Stored("CommPort"), "<missing>");
}

// One input that breaks a single rule, with the line expected in the message box. The name becomes
// part of the test's name, so it must be unique and free of blanks and punctuation.
struct Refusal {
  const char* name;
  int id;  // the edit to change; 0: clear the port selection
  const char* text;
  const char* problem;
};
const Refusal kRefusals[] = {
    {"BlankPort", 0, "", "Please select a COMs port\n"},
    {"HugeConcat", CATSettingsDlg::kMaxConcat, "99999999999",
     "Max. concatenation messages must be between 1 and 256\n"},
    {"NegativeConcat", CATSettingsDlg::kMaxConcat, "-3",
     "Max. concatenation messages must be between 1 and 256\n"},
    {"NoNumber", CATSettingsDlg::kMaxConcat, "many",
     "Max. concatenation messages must be between 1 and 256\n"},
    {"ShortPin", CATSettingsDlg::kPin, "12", "Please enter a valid PIN number ('0000'->'9999')\n"},
    {"LocalSmsc", CATSettingsDlg::kSmsc, "07700 900123",
     "SMSC Number must be in international format\n"}};

class ATSettingsRefusal : public ATSettingsDlg, public testing::WithParamInterface<Refusal> {};

TEST_P(ATSettingsRefusal, KeepsTheDialogOpenAndTheSettings) {
  CVelumoATSettings s = Slot("GSM Modem");
  const CVelumoATSettings before = s;
  CATSettingsDlg dialog(&s, false, -1, nullptr);
  if (GetParam().id == 0) {
    // A port of blanks only counts as no port at all.
    FindControl<QComboBox>(&dialog, CATSettingsDlg::kCommPort)->setEditText("  ");
  } else {
    SetText(&dialog, GetParam().id, GetParam().text);
  }
  // Rows about other controls get a valid number here, so the SMSC rule adds no second line to the
  // box. The row about this control keeps its own text.
  SetText(&dialog, CATSettingsDlg::kSmsc,
          GetParam().id == CATSettingsDlg::kSmsc ? GetParam().text : "447700900123");
  dialog.show();
  // Accepting goes through the apply step, whose refusal must keep the dialog open.
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text,
            std::string("Please correct the following\n\n") + GetParam().problem);
  EXPECT_EQ(m_boxes.boxes[0].caption, "GSM Modem Settings");
  // The edits were made in the controls and on a copy, so a refusal must leave the caller's
  // settings as they were.
  EXPECT_EQ(s.commPort, before.commPort);
  EXPECT_EQ(s.maxConcatMsgs, before.maxConcatMsgs);
  EXPECT_EQ(s.pin, before.pin);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ATSettingsRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ATSettingsDlg, EmbeddedApplyWritesTheSlotAtOnce) {
  QWidget page;
  page.show();
  CVelumoATSettings s = Slot("Handset");
  // The embedded form has no control for this value, yet it must still reach the store as "5"
  // below.
  s.maxConcatMsgs = 5;
  auto* form = new CATSettingsDlg(&s, true, 4, nullptr);
  // The form becomes a child of the page, which deletes it when the page is destroyed; that is why
  // it is made with new and never deleted here.
  const int32_t child = form->CreateAsChild(platform::ui::HandleOf(&page));
  EXPECT_EQ(FindControl<QLineEdit>(form, CATSettingsDlg::kMaxConcat), nullptr);
  EXPECT_EQ(FindControl<QPushButton>(form, platform::ui::kIdOk), nullptr);
  SetText(form, CATSettingsDlg::kSmsc, "+44 7700 900123");
  // The request goes through the window handle, as a host would send it, because the embedded form
  // has no OK button of its own.
  EXPECT_TRUE(platform::ui::RequestApply(child));
  EXPECT_EQ(Stored("CommPort"), "COM3");
  EXPECT_EQ(Stored("SMSCNumber"), "447700900123");
  EXPECT_EQ(Stored("MaxConcatMsgs"), "5");
  EXPECT_EQ(Stored("Transport"), "Handset");
  EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(ATSettingsDlg, EmbeddedRefusalsWriteNothing) {
  QWidget page;
  CVelumoATSettings outOfRange = Slot("Handset");
  outOfRange.maxConcatMsgs = 300;  // not shown in the form, still checked
  auto* form = new CATSettingsDlg(&outOfRange, true, 4, nullptr);
  EXPECT_FALSE(platform::ui::RequestApply(form->CreateAsChild(platform::ui::HandleOf(&page))));

  // Every field is valid this time, so the unset device number is the only reason left to refuse.
  CVelumoATSettings unnumbered = Slot("Handset");
  auto* early = new CATSettingsDlg(&unnumbered, true, -1, nullptr);
  EXPECT_FALSE(platform::ui::RequestApply(early->CreateAsChild(platform::ui::HandleOf(&page))));

  EXPECT_EQ(Stored("CommPort"), "<missing>");
  // One box for each attempt, in the order they were made: first the broken rule, then the device
  // number.
  ASSERT_EQ(m_boxes.boxes.size(), 2u);
  EXPECT_EQ(
      m_boxes.boxes[0].text,
      "Please correct the following\n\nMax. concatenation messages must be between 1 and 256\n");
  EXPECT_EQ(m_boxes.boxes[1].text, "Device number not assinged");
}

// A choice in the line settings dialog, starting from 4800 baud and picking 9600, closed with OK
// or Cancel as ok says.
struct LineChoice {
  const char* name;
  const char* transport;
  bool ok;
  const char* stored;  // CommSettings afterwards
};
// The outcome depends on the type's default. 9600 is the modem's own default and is stored as an
// empty string; the handset's default is 19200, so there the full text is kept. After a cancel the
// 4800 text stays.
const LineChoice kLineChoices[] = {
    {"ModemDefaultStoresNothing", "GSM Modem", true, ""},
    {"HandsetKeepsTheText", "Handset", true, "baud=9600 parity=N data=8 stop=1"},
    {"CancelKeepsTheText", "Handset", false, "baud=4800 parity=N data=8 stop=1"}};

class ATSettingsLineChoice : public ATSettingsDlg,
                             public testing::WithParamInterface<LineChoice> {};

TEST_P(ATSettingsLineChoice, ChangeSettingsStoresTheDialogsText) {
  CVelumoATSettings s = Slot(GetParam().transport);
  s.commSettings = "baud=4800 parity=N data=8 stop=1";
  CATSettingsDlg dialog(&s, false, -1, nullptr);
  const bool ok = GetParam().ok;
  // Must be set up before the click, since the click does not return until the modal dialog has
  // been closed from within this callback.
  uitest::OnNextModal([ok](QWidget* modal) {
    FindControl<QComboBox>(modal, CCommSettingsDlg::kBaudRate)->setCurrentText("9600");
    if (ok) {
      static_cast<QDialog*>(modal)->accept();
    } else {
      static_cast<QDialog*>(modal)->reject();
    }
  });
  FindControl<QPushButton>(&dialog, CATSettingsDlg::kChangeSettings)->click();
  EXPECT_EQ(s.commSettings, GetParam().stored);
  EXPECT_EQ(CurrentSettings(&dialog).toStdString(),
            "Current Settings: " + ReplaceAll(s.GetCommSettings(), "baud", "baudrate"));

  FindControl<QPushButton>(&dialog, CATSettingsDlg::kUseDefault)->click();
  // Whatever was stored before, choosing the default leaves the text empty, so the slot follows
  // its type again.
  EXPECT_EQ(s.commSettings, "");
}

INSTANTIATE_TEST_SUITE_P(Choices, ATSettingsLineChoice, testing::ValuesIn(kLineChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the whole path from registered module to stored slot: the plug-in loads its window library,
// the library makes the form, and applying the form writes what the plug-in then validates.
TEST_F(ATSettingsDlg, ModuleLoadsItsWindowLibraryForTheEmbeddedForm) {
  if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
  ASSERT_EQ(plugins::RegisterPluginModule(plugins::at::InstallModule()), S_OK);
  // Has to come before CreateSettingsControl, because the library is loaded when a window is first
  // asked for.
  plugins::at::InstallUiModule();
  plugins::ComPtr<plugins::ITransportPlugin> plugin;
  ASSERT_EQ(plugins::CreateTransportPlugin(plugins::at::kGSMModemProgId, plugin), S_OK);
  ASSERT_EQ(plugin->put_DeviceNumber(4), S_OK);
  // Declared after the plug-in so that it is destroyed first, taking the form with it. The form
  // works on settings owned by the plug-in object and must not outlive them.
  QWidget page;
  int32_t child = 0;
  ASSERT_EQ(plugin->CreateSettingsControl(platform::ui::HandleOf(&page), &child), S_OK);
  QWidget* form = platform::ui::WidgetOf(child);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->parentWidget(), &page);
  EXPECT_FALSE(platform::ui::RequestApply(child)) << "no port chosen yet";
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].caption, "GSM Modem Settings");
  // The refusal above left the same window usable, so correcting the port is enough for the second
  // request to succeed.
  FindControl<QComboBox>(form, CATSettingsDlg::kCommPort)->setCurrentText("COM2");
  EXPECT_TRUE(platform::ui::RequestApply(child));
  EXPECT_EQ(Stored("CommPort"), "COM2");
  // Nothing had stored a transport for this slot, so the value comes from the type name the
  // plug-in was created with.
  EXPECT_EQ(Stored("Transport"), "GSM Modem");
  plugins::VARIANT_BOOL valid = plugins::VARIANT_FALSE;
  // Validation loads the slot again from the store, so a true answer shows that the form's values
  // were written there and not merely kept in memory.
  EXPECT_EQ(plugin->ValidateConfiguration(&valid), S_OK);
  EXPECT_EQ(valid, plugins::VARIANT_TRUE);
}

// Makes pictures of both forms for people to look at and compares nothing. Neither form is
// applied, so both can use the same settings object and the store stays untouched.
TEST_F(ATSettingsDlg, Screenshots) {
  CVelumoATSettings s = Slot("Handset");
  s.smscNumber = "447700900123";
  CATSettingsDlg modal(&s, false, -1, nullptr);
  uitest::SaveScreenshot(&modal, "at-settings");

  QWidget page;
  page.setWindowTitle("Transport");
  auto* layout = new QVBoxLayout(&page);
  auto* form = new CATSettingsDlg(&s, true, 4, nullptr);
  form->CreateAsChild(platform::ui::HandleOf(&page));
  layout->addWidget(form);
  form->show();
  uitest::SaveScreenshot(&page, "at-settings-embedded");
}

}  // namespace
