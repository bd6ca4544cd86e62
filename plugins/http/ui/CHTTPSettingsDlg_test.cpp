// The HTTP settings windows: the proxy split and join, applying accepted and refused, and what
// the embedded form saves to the store.

#include "plugins/http/ui/CHTTPSettingsDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/registry/TestStore.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "platform/ui/WindowHandles.h"

namespace {

using platform::ui::FindControl;
namespace uitest = platform::ui::testing;
namespace reg = platform::registry;
using Dlg = CHTTPSettingsDlg;

// The bracketed case would fail with a split at the first colon, which would give the host "[".
TEST(SplitProxyAddress, SplitsAtTheLastColon) {
  const struct {
    const char* address;
    const char* host;
    const char* port;
  } cases[] = {{"proxy.example:8080", "proxy.example", "8080"},
               {"[::1]:3128", "[::1]", "3128"},
               {"proxy.example", "proxy.example", ""},
               {"", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(SplitProxyAddress(c.address),
              std::make_pair(std::string(c.host), std::string(c.port)))
        << c.address;
  }
}

// Gives each test a temporary store and a valid set of settings, so that a test has to spoil just
// the value it is about.
class HTTPSettingsDlg : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    // Qt needs an application object before the first widget is made.
    uitest::TestApplication();
    m_settings.m_sUsername = "alice";
    m_settings.m_sPassword = "s3cret";
    m_settings.m_sPrimaryGateway = "primary.gw.test";
    m_settings.m_sBackupGateway = "backup.gw.test";
    m_settings.m_sFromAddress = "DORVIK";
    m_settings.m_nMaxConcatMsgs = 2;
    m_settings.m_sProxyAddress = "proxy.example:8080";
    // No form has a control for this value; it is here to show that an apply carries it along.
    m_settings.m_sProxyUsername = "proxyuser";
  }
  // Reads from slot 3, the device number that the embedded tests use. "<missing>" tells an absent
  // value from one stored as an empty string.
  static std::string Stored(const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3", KEY_READ,
                     &key) == ERROR_SUCCESS) {
      // Set again so that nothing a failed query may have put into data is returned.
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
      reg::CloseKey(key);
    }
    return data;
  }
  static void Type(QWidget* dialog, int id, const char* text) {
    FindControl<QLineEdit>(dialog, id)->setText(text);
  }

  // Declared before m_settings, which receives it by reference in its constructor; members are
  // initialised in declaration order.
  std::string m_error;
  CConfigVelumoHTTPTransport m_settings{m_error};
  uitest::RecordedBoxes m_boxes;
};

// The settings leave the proxy off, so the fields start disabled though they show an address.
// Ticking the box enables them at once through the toggled signal.
TEST_F(HTTPSettingsDlg, ProxyFieldsFollowTheirSwitch) {
  Dlg dialog(&m_settings, false, -1, nullptr);
  auto* server = FindControl<QLineEdit>(&dialog, Dlg::kProxyServer);
  EXPECT_EQ(server->text(), "proxy.example");
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, Dlg::kProxyPort)->text(), "8080");
  EXPECT_FALSE(server->isEnabled());
  FindControl<QCheckBox>(&dialog, Dlg::kUseProxy)->setChecked(true);
  EXPECT_TRUE(server->isEnabled());
  EXPECT_TRUE(FindControl<QLineEdit>(&dialog, Dlg::kProxyPort)->isEnabled());
}

// The modal form has no slot of its own, hence the device number -1. OK updates the settings
// object, and storing it is left to whoever opened the dialog.
TEST_F(HTTPSettingsDlg, ModalApplyTakesTheControlsAndSavesNothing) {
  Dlg dialog(&m_settings, false, -1, nullptr);
  Type(&dialog, Dlg::kMaxConcat, "10");
  Type(&dialog, Dlg::kFromAddress, "VELUMO");
  FindControl<QCheckBox>(&dialog, Dlg::kUseProxy)->setChecked(true);
  Type(&dialog, Dlg::kProxyServer, "cache.example");
  // With the port emptied, the joined address must be the host alone, without a trailing colon.
  Type(&dialog, Dlg::kProxyPort, "");
  dialog.show();
  FindControl<QPushButton>(&dialog, platform::ui::kIdOk)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(m_boxes.boxes.empty());
  EXPECT_EQ(m_settings.m_nMaxConcatMsgs, 10);
  EXPECT_EQ(m_settings.m_sFromAddress, "VELUMO");
  EXPECT_TRUE(m_settings.m_bUseHTTPProxy);
  EXPECT_EQ(m_settings.m_sProxyAddress, "cache.example");
  EXPECT_EQ(Stored("HTTPGWUsername"), "<missing>");
}

// One bad input: the control to change, its text, the state of the proxy box and the exact message
// expected.
struct Refusal {
  const char* name;
  int id;
  const char* text;
  bool proxyOn;
  const char* problem;
};
// 4294967297 is 2 to the power 32 plus 1, so a conversion that kept only 32 bits would read it as
// 1 and accept it. "70000" has a permitted length and fails on its value, and "0" lies just below
// the lowest port.
const Refusal kRefusals[] = {
    {"NoUsername", Dlg::kUsername, "", false, "Please enter a Username\n"},
    {"NoPrimary", Dlg::kPrimary, "", false, "Please enter a Primary Server Address\n"},
    {"ElevenParts", Dlg::kMaxConcat, "11", false,
     "Max. concatenation messages must be between 1 and 10\n"},
    {"HugeParts", Dlg::kMaxConcat, "4294967297", false,
     "Max. concatenation messages must be between 1 and 10\n"},
    {"NoProxyServer", Dlg::kProxyServer, "", true, "Please enter a Proxy Server Address\n"},
    {"PortTooHigh", Dlg::kProxyPort, "70000", true, "Proxy port must be between 1 and 65535\n"},
    {"PortZero", Dlg::kProxyPort, "0", true, "Proxy port must be between 1 and 65535\n"}};

class HTTPSettingsRefusal : public HTTPSettingsDlg, public testing::WithParamInterface<Refusal> {};

// Each case spoils one input and expects one box with exactly one problem, so a check that also
// fired for a neighbouring field would fail the test.
TEST_P(HTTPSettingsRefusal, KeepsTheDialogOpenAndTheSettings) {
  Dlg dialog(&m_settings, false, -1, nullptr);
  FindControl<QCheckBox>(&dialog, Dlg::kUseProxy)->setChecked(GetParam().proxyOn);
  // The port has to go too: with "8080" left in place the joined address would be ":8080" and not
  // empty.
  if (GetParam().id == Dlg::kProxyServer) Type(&dialog, Dlg::kProxyPort, "");
  Type(&dialog, GetParam().id, GetParam().text);
  dialog.show();
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text,
            std::string("Please correct the following\n\n") + GetParam().problem);
  EXPECT_EQ(m_boxes.boxes[0].caption, "HTTP Settings");
  // The refused values went into the copy, so the settings must still hold what SetUp gave them.
  EXPECT_EQ(m_settings.m_sUsername, "alice");
  EXPECT_EQ(m_settings.m_nMaxConcatMsgs, 2);
  EXPECT_EQ(m_settings.m_sProxyAddress, "proxy.example:8080");
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Inputs, HTTPSettingsRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes two fields and then reads the store, which must hold the new values together with those
// that the embedded form does not show.
TEST_F(HTTPSettingsDlg, EmbeddedApplySavesTheSlotAtOnce) {
  QWidget page;
  // Made with new because the page takes ownership in CreateAsChild and deletes the form with
  // itself.
  auto* form = new Dlg(&m_settings, true, 3, nullptr);
  const int32_t child = form->CreateAsChild(platform::ui::HandleOf(&page));
  EXPECT_EQ(FindControl<QLineEdit>(form, Dlg::kPrimary), nullptr);
  Type(form, Dlg::kUsername, "bob");
  Type(form, Dlg::kProxyPort, "3128");
  EXPECT_TRUE(platform::ui::RequestApply(child));
  EXPECT_EQ(Stored("HTTPGWUsername"), "bob");
  // Just the port was typed; the host comes from the field filled on opening, and both are joined
  // again.
  EXPECT_EQ(Stored("HTTPGWProxyAddress"), "proxy.example:3128");
  // This value and the next two have no control here. They reach the store through the copy made
  // from the settings.
  EXPECT_EQ(Stored("HTTPGWProxyUsername"), "proxyuser");
  EXPECT_EQ(Stored("HTTPGWPrimaryGateway"), "primary.gw.test");
  EXPECT_EQ(Stored("HTTPGWMaxConcatMsgs"), "2");
  EXPECT_NE(Stored("HTTPGWPassword"), "s3cret") << "the password is stored in clear";
}

// Covers two separate reasons to refuse: an invalid field in a numbered form, and a valid form
// without a device number.
TEST_F(HTTPSettingsDlg, EmbeddedRefusalsSaveNothing) {
  QWidget page;
  auto* form = new Dlg(&m_settings, true, 3, nullptr);
  Type(form, Dlg::kPassword, "");
  EXPECT_FALSE(platform::ui::RequestApply(form->CreateAsChild(platform::ui::HandleOf(&page))));
  // The first refusal left m_settings unchanged, so this form starts with a valid password and
  // fails on its device number alone.
  auto* unnumbered = new Dlg(&m_settings, true, -1, nullptr);
  EXPECT_FALSE(
      platform::ui::RequestApply(unnumbered->CreateAsChild(platform::ui::HandleOf(&page))));
  EXPECT_EQ(Stored("HTTPGWUsername"), "<missing>");
  ASSERT_EQ(m_boxes.boxes.size(), 2u);
  EXPECT_EQ(m_boxes.boxes[0].text, "Please correct the following\n\nPlease enter a Password\n");
  EXPECT_EQ(m_boxes.boxes[1].text, "Device number not assinged");
}

// Checks no values; it draws both layouts with the proxy on, so that the proxy fields appear
// enabled.
TEST_F(HTTPSettingsDlg, Screenshots) {
  m_settings.m_bUseHTTPProxy = true;
  Dlg modal(&m_settings, false, -1, nullptr);
  uitest::SaveScreenshot(&modal, "http-settings");

  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* form = new Dlg(&m_settings, true, 3, nullptr);
  form->CreateAsChild(platform::ui::HandleOf(&page));
  layout->addWidget(form);
  form->show();
  uitest::SaveScreenshot(&page, "http-settings-embedded");
}

}  // namespace
