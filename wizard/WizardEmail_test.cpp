// The wizard's dialling rules, e-mail and completion pages offscreen: the rule built from the
// country and parsed back, each e-mail settings control's checks, load and save, their status
// and tests through a real VelumoEmail on the private bus, and what the last page writes and
// starts. Screenshots into docs/wizard.

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/service/SMSEmailContract.h"
#include "engine/CStringSARExpression.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Proxy.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testpeers/SmtpPeer.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/DiallingCountries.h"
#include "wizard/WizardPictures.h"

namespace {

namespace reg = platform::registry;
using platform::ui::FindControl;
using platform::ui::WizardSheet;

// A gateway that records its calls and answers fixed texts.
class RecordedGateway : public CEmailGatewayConnection {
 public:
  // This is the one call that leaves a trace, so a test can compare the whole list with a single
  // entry and prove exactly one reload.
  void RefreshConfiguration() override { calls.push_back("RefreshConfiguration"); }
  std::string IncommingProcessorStatus() override { return "Running"; }
  // The two processors answer differently, so "Stopped" in a control's status box shows that it
  // asked about the outgoing side.
  std::string OutgoingProcessorStatus() override { return "Stopped"; }
  // One test answer is a failure and the other a success, so the text in the message box also
  // tells which test was run.
  std::string TestPOP3Connection() override { return "Failed Test: -ERR bad password"; }
  std::string TestSMTPConnection() override { return "Successfully sent an email to ops@x.test"; }
  // Read through a raw pointer taken before the gateway is moved into the sheet.
  std::vector<std::string> calls;
};

// A POP3 control whose reading of the controls or storing of the settings fails.
class FailingPop3 : public CSettingsCtrl_EmailOutgoingPOP3 {
 public:
  // Both flags start off, so the control behaves like its base class until a test turns one on.
  bool failRead = false;
  bool failStore = false;

 protected:
  // Throws before the base class has looked at the controls, so the failure comes from the reading
  // and not from a refused value.
  std::string ReadAndCheck() override {
    if (failRead) throw std::runtime_error("controls unreadable");
    return CSettingsCtrl_EmailOutgoingPOP3::ReadAndCheck();
  }
  // Throws before the base class stores its settings, which lets a test check that the
  // configuration stayed as it was.
  void StoreSettings() override {
    if (failStore) throw std::runtime_error("configuration refused");
    CSettingsCtrl_EmailOutgoingPOP3::StoreSettings();
  }
};

class WizardEmail : public platform::registry::testsupport::TempStore {
 protected:
  // The base class prepares the store first, because the values below are written into it. The
  // application comes before any widget, since Qt needs one to exist before a widget is
  // constructed.
  void SetUp() override {
    TempStore::SetUp();
    platform::ui::testing::TestApplication();
    platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
    // Written before a test builds its sheet, because a sheet takes its starting values from the
    // store.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"InstalledPath", Dir()},
                                                          {"OutgoingQueueEnabled", "0"},
                                                          {"IncomingQueueEnabled", "0"},
                                                          {"DSN", "none"},
                                                          {"Username", ""},
                                                          {"Password", ""}})
      SetRoot(name, value);
  }
  static void SetRoot(const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    // ASSERT_EQ leaves just this helper, not the calling test. It keeps the write below from
    // running with a null key.
    ASSERT_EQ(
        reg::CreateKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    // EXPECT_EQ goes on after a failure, so the key is still closed.
    EXPECT_EQ(reg::SetValue(key, name, value), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  // Gives "<missing>" both when the key cannot be opened and when the value cannot be read, so a
  // test can tell an absent value from an empty one.
  static std::string Root(const std::string& name) {
    HKEY key = nullptr;
    std::string value = "<missing>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return value;
    // The marker is set again because the query was given the address of value and may have
    // changed it before failing.
    if (reg::QueryValue(key, name, &value) != ERROR_SUCCESS) value = "<missing>";
    reg::CloseKey(key);
    return value;
  }
  static void Screenshot(QWidget* window, const std::string& name) {
    platform::ui::testing::SaveScreenshotIn(window, VELUMO_WIZARD_SCREENSHOT_DIR, name);
  }
  // One status question of the control, to its answer.
  static void Poll(CSettingsCtrl& control) {
    // A question may already be under way. Waiting for it first makes sure that the second wait
    // ends on the answer to the question asked here, and not on an older one.
    ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !control.IsPolling(); }));
    control.UpdateStatus();
    ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !control.IsPolling(); }));
  }
  // Returns an empty text when no box was shown, so a comparison fails normally instead of reading
  // the back of an empty vector.
  std::string LastBox() const { return m_boxes.boxes.empty() ? "" : m_boxes.boxes.back().text; }
  // A sheet showing only `pages` (no rebuilding of the flow).
  static void ShowOnly(CVelumoSetupWizardPropSheet& sheet,
                       std::initializer_list<platform::ui::WizardPage*> pages) {
    // Cleared before the pages are added, so that a later change to the model, such as the e-mail
    // answer, cannot replace this list. Next then walks the pages in the order given, and the
    // first one has loaded its controls when the function returns.
    sheet.Model().pageFlowChanged = nullptr;
    for (auto* page : pages) sheet.AddPage(page);
    sheet.show();
  }

  // Collects the message boxes in order. Tests clear it before a step when they want to judge the
  // boxes of that step alone.
  platform::ui::testing::RecordedBoxes m_boxes;
};

TEST_F(WizardEmail, CountryTableIsSortedByBytesWithTheCodeInParentheses) {
  EXPECT_EQ(DiallingCountryRows().size(), 243u);
  // The code before the first space moves behind the name in parentheses. The rest of the text is
  // kept as it is, including the missing space after "Portugal".
  EXPECT_EQ(CountryDisplayText("351 Portugal(incl Azores & Madeira)"),
            "Portugal(incl Azores & Madeira) (351)");
  const auto texts = SortedCountryTexts();
  // is_sorted compares with operator<, so the expected order does not depend on the locale.
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  EXPECT_EQ(texts.front(), "Afghanistan (93)");
}

TEST_F(WizardEmail, DiallingRuleFromTheCountryAndParsedBack) {
  // A rule has three parts: 1 or 0 for on or off, the national prefix with a star, and the country
  // code with a star. In "1,00*,33*~1,0*,44*" a second rule follows the ~; the page uses the first
  // and writes back "1,00*,33*" alone. Codes 1 and 7 are shared by several countries, and the page
  // is expected to select Canada and Kazakhstan for them.
  struct Case {
    const char* stored;
    // When false, the page starts ticked whatever the stored flag says: "0,0*,44*" loads as ticked
    // and is written as "1,0*,44*". When true, the flag decides, so "0,0*,49*" loads as unticked.
    bool exists;
    bool checked;         // after loading
    const char* country;  // selected after loading
    const char* typed;    // typed into the combo before leaving; null: nothing
    bool check;           // the box when leaving
    const char* written;
  } cases[] = {
      {"0,0*,44*", false, true, "United Kingdom (44)", nullptr, true, "1,0*,44*"},
      {"", true, false, "United Kingdom (44)", nullptr, true, "1,*,44*"},
      {"", false, true, "United Kingdom (44)", nullptr, false, "0,0*,44*"},
      {"1,0*,1*", true, true, "Canada (1)", nullptr, true, "1,0*,1*"},
      {"1,8*,7*", true, true, "Kazakhstan (7)", nullptr, true, "1,8*,7*"},
      {"1,00*,33*~1,0*,44*", true, true, "France (33)", nullptr, true, "1,00*,33*"},
      {"0,0*,49*", true, false, "Germany (49)", nullptr, false, "0,0*,49*"},
      {"garbage", true, false, "United Kingdom (44)", nullptr, true, "1,0*,44*"},
      {"1,0*,44*", true, true, "United Kingdom (44)", "+44", true, "1,0*,44*"},
      {"1,0*,44*", true, true, "United Kingdom (44)", "", true, "0,0*,*"},
  };
  // Two rows look alike but differ. An existing empty rule keeps an empty prefix and becomes
  // "1,*,44*", while "garbage" falls back to prefix 0 and becomes "1,0*,44*". Clearing the country
  // while the box is ticked writes "0,0*,*", a rule that is switched off.
  for (const Case& c : cases) {
    CVelumoSetupWizardPropSheet sheet;
    // The model is changed after the sheet has been built but before it is shown, because the page
    // fills its controls from the model when it becomes active.
    sheet.Model().numberProcessingExpr = c.stored;
    sheet.Model().numberProcessingExprExists = c.exists;
    ShowOnly(sheet, {&sheet.m_diallingRules, &sheet.m_complete});
    CVelumoDiallingRulesPropPage& page = sheet.m_diallingRules;
    auto* box = FindControl<QCheckBox>(&page, CVelumoDiallingRulesPropPage::kIdEnable);
    auto* combo = FindControl<QComboBox>(&page, CVelumoDiallingRulesPropPage::kIdCountry);
    EXPECT_EQ(box->isChecked(), c.checked) << c.stored;
    EXPECT_EQ(combo->currentText().toStdString(), c.country) << c.stored;
    EXPECT_EQ(combo->isEnabled(), c.checked) << c.stored;
    // An unticked page shows no rule text, since no replacement would take place.
    EXPECT_EQ(FindControl<QLabel>(&page, CVelumoDiallingRulesPropPage::kIdRule)->text().isEmpty(),
              !c.checked);
    // click() toggles, so it is called just when the state differs. Unlike setChecked() it also
    // emits clicked, as a user's click would.
    if (box->isChecked() != c.check) box->click();
    // The pointer is tested, not the text. A null leaves the combo alone, while "" is a real entry
    // that clears it.
    if (c.typed) combo->setEditText(QString::fromUtf8(c.typed));
    // The rule is put together when the page is left, so the model is checked after Next.
    ASSERT_TRUE(sheet.PressNext());
    EXPECT_EQ(sheet.Model().numberProcessingExpr, c.written) << c.stored;
    // True even after leaving with the box unticked, so that the next load respects the 0 in the
    // rule instead of starting ticked.
    EXPECT_TRUE(sheet.Model().numberProcessingExprExists);
  }

  // The texts for prefix 0 and code 44, and the stored rule as the engine applies it.
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().numberProcessingExpr = "0,0*,44*";
  ShowOnly(sheet, {&sheet.m_diallingRules, &sheet.m_complete});
  CVelumoDiallingRulesPropPage& page = sheet.m_diallingRules;
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoDiallingRulesPropPage::kIdRule)->text(),
            "Velumo will replace a leading '0' with '44'.");
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoDiallingRulesPropPage::kIdExample)->text(),
            "For example '0771012345' will become '44771012345'.");
  Screenshot(&sheet, "dialling");
  auto* combo = FindControl<QComboBox>(&page, CVelumoDiallingRulesPropPage::kIdCountry);
  // findText gives -1 when nothing matches, which would clear the selection, so the text must
  // match the table's display form exactly.
  combo->setCurrentIndex(combo->findText("Germany (49)"));
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoDiallingRulesPropPage::kIdRule)->text(),
            "Velumo will replace a leading '0' with '49'.");
  ASSERT_TRUE(sheet.PressNext());
  // The engine drops the space and gets 0171234, then replaces the leading 0 with 49: 49 and
  // 171234 give 49171234.
  EXPECT_EQ(PrepareDestinationNumber("0171 234", sheet.Model().numberProcessingExpr), "49171234");
}

// A store the installer has not filled yet (the try-out's new folder): the wizard opens
// without an error, its dialling page starts from the default rule, whose stored form sends
// national and international numbers to the same number, and the e-mail tests and the last page
// work on the loaded gateway configuration.
TEST_F(WizardEmail, AStoreNotSetUpIsTheStartingPoint) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The values seeded by SetUp must be gone before the sheet is built, because the constructor
  // already reads the store.
  ASSERT_EQ(reg::DeleteTree(key, ""), ERROR_SUCCESS);
  reg::CloseKey(key);

  CVelumoSetupWizardPropSheet sheet;
  auto gateway = std::make_unique<RecordedGateway>();
  sheet.SetEmailGateway(std::move(gateway));
  // Checked straight after construction, so a box raised while loading is not mixed up with one
  // from a page.
  EXPECT_TRUE(m_boxes.boxes.empty()) << LastBox();
  EXPECT_FALSE(sheet.Model().numberProcessingExprExists);
  ShowOnly(sheet, {&sheet.m_diallingRules, &sheet.m_pop3Host, &sheet.m_smtpServerHost,
                   &sheet.m_complete});
  CVelumoDiallingRulesPropPage& page = sheet.m_diallingRules;
  EXPECT_TRUE(FindControl<QCheckBox>(&page, CVelumoDiallingRulesPropPage::kIdEnable)->isChecked());
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoDiallingRulesPropPage::kIdRule)->text().toStdString(),
            "Velumo will replace a leading '0' with '44'.");
  // Nothing was changed on the page, so the rule below is what a user gets by just pressing Next.
  ASSERT_TRUE(sheet.PressNext());
  const std::string rule = sheet.Model().numberProcessingExpr;
  EXPECT_EQ(rule, "1,0*,44*");
  // The leading 0 gives way to 44: 44 and 7700900123 make 447700900123. The number below starts
  // with + and its country code, so it loses the + and gets no second 44.
  EXPECT_EQ(PrepareDestinationNumber("07700900123", rule), "447700900123");
  EXPECT_EQ(PrepareDestinationNumber("+447700900555", rule), "447700900555");

  // The controls carry their numeric id as Qt object name, so the id is turned into text for the
  // search.
  auto edit = [](CSettingsCtrl& c, int id) {
    return c.Window()->findChild<QLineEdit*>(QString::number(id));
  };
  using P = CSettingsCtrl_EmailOutgoingPOP3;
  edit(sheet.m_pop3Ctrl, P::kIdServer)->setText("pop.x.test");
  edit(sheet.m_pop3Ctrl, P::kIdUsername)->setText("sms");
  edit(sheet.m_pop3Ctrl, P::kIdPassword)->setText("pw");
  // Calls the button's handler directly. The gateway's answer goes into the message box word for
  // word.
  sheet.m_pop3Ctrl.OnTestPOP3();
  EXPECT_EQ(LastBox(), "Failed Test: -ERR bad password");
  ASSERT_TRUE(sheet.PressNext());
  using S = CSettingsCtrl_EmailIncomingSMTP;
  edit(sheet.m_smtpServerCtrl, S::kIdSmtpServer)->setText("127.0.0.1");
  edit(sheet.m_smtpServerCtrl, S::kIdToAddress)->setText("ops@x.test");
  edit(sheet.m_smtpServerCtrl, S::kIdFromAddress)->setText("gw@x.test");
  sheet.m_smtpServerCtrl.OnTestSMTP();
  EXPECT_EQ(LastBox(), "Successfully sent an email to ops@x.test");
  // The value is in the store before Next is pressed: the test button writes the configuration
  // first, so that the gateway tests what is on the screen.
  EXPECT_EQ(Root("EmailGWSmtpServer"), "127.0.0.1");
  // The test's own answer box is removed, so the check at the end covers just the saving of this
  // page and the work of the last one.
  m_boxes.boxes.clear();
  ASSERT_TRUE(sheet.PressNext());
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kFinish);
  EXPECT_TRUE(m_boxes.boxes.empty()) << LastBox();
}

// Each control on its own window: the first failing check's message, then what saving stores.
TEST_F(WizardEmail, SettingsControlsValidateLoadAndSave) {
  WizardSettings model;
  // A reference into the model, shared by the three controls below. What one control saves is
  // therefore the starting point of the next.
  CEmailGWConfiguration& config = model.emailConfiguration;
  config.SetSmtpUsername("mailer");
  config.SetSmtpPassword("secret");
  // Both switches start as true so that saving the POP3 control, which must turn them off, makes a
  // visible change.
  config.SetOutgoingExtractNumberFromToAddr(true);
  config.SetOutgoingFixedNumberRouting(true);
  config.SetOutgoingSMTPListeningPort(2525);
  QWidget parent;
  const char* const kToMessage =
      "Please enter a valid email address in 'To Address'\n\nDelivery reports and incoming SMS "
      "messages will be sent "
      "to this email address.";
  const char* const kFromMessage =
      "Please enter a valid email address in 'From Address'\n\nThis email address will appears as "
      "the 'From' address "
      "for all emails generated by Velumo.";

  CSettingsCtrl_EmailIncomingSMTP smtp;
  // The configuration and the child window must both be there before LoadSettings, which copies
  // values from the one into the other.
  smtp.SetEmailConfiguration(&config);
  smtp.CreateChild(&parent, QRect(0, 0, 385, 225));
  smtp.LoadSettings();
  using S = CSettingsCtrl_EmailIncomingSMTP;
  auto type = [](CSettingsCtrl& control, int id, const char* text) {
    control.Window()->findChild<QLineEdit*>(QString::number(id))->setText(QString::fromUtf8(text));
  };
  // The checks run in the order server, To, From, and the first failure decides the message. A
  // server of spaces counts as empty. An address needs text on both sides of the @, so "o@" is
  // refused while "o@x" passes. In the last row "g @" still has nothing after the @.
  struct SmtpCase {
    const char *server, *to, *from, *message;
  } smtpCases[] = {
      {"", "ops@x.test", "gw@x.test", "Please enter the SMTP Server address"},
      {"   ", "ops@x.test", "gw@x.test", "Please enter the SMTP Server address"},
      {"mail", "o@", "gw@x.test", kToMessage},
      {"mail", "ops.x.test", "gw@x.test", kToMessage},
      {"mail", "o@x", "g @", kFromMessage},
  };
  for (const SmtpCase& c : smtpCases) {
    type(smtp, S::kIdSmtpServer, c.server);
    type(smtp, S::kIdToAddress, c.to);
    type(smtp, S::kIdFromAddress, c.from);
    m_boxes.boxes.clear();
    EXPECT_FALSE(smtp.SaveSettings()) << c.server << c.to << c.from;
    EXPECT_EQ(LastBox(), c.message);
    // The fields are checked together before anything is stored, so a bad From address does not
    // leave a new server behind.
    EXPECT_EQ(config.GetSmtpServer(), "") << "nothing stored";
  }
  // Spaces are removed inside the text as well as around it: " mail .x.test" is stored as
  // "mail.x.test". The same holds for the From address below.
  type(smtp, S::kIdSmtpServer, " mail .x.test");
  type(smtp, S::kIdToAddress, "o@x");
  type(smtp, S::kIdFromAddress, "gw @x.test");
  EXPECT_TRUE(smtp.SaveSettings());
  EXPECT_EQ(config.GetSmtpServer(), "mail.x.test");
  EXPECT_EQ(config.GetIncomingToAddr(), "o@x");
  EXPECT_EQ(config.GetEmailAddr(), "gw@x.test");
  EXPECT_EQ(config.GetSmtpUsername(), "mailer") << "the login passes through unchanged";
  EXPECT_EQ(config.GetSmtpPassword(), "secret");

  CSettingsCtrl_EmailOutgoingPOP3 pop3;
  pop3.SetEmailConfiguration(&config);
  pop3.CreateChild(&parent, QRect(0, 0, 385, 225));
  pop3.LoadSettings();
  for (const char* bad : {"", "  "}) {
    type(pop3, CSettingsCtrl_EmailOutgoingPOP3::kIdServer, bad);
    EXPECT_FALSE(pop3.SaveSettings());
    EXPECT_EQ(LastBox(), "Please enter the POP3 Server address");
  }
  type(pop3, CSettingsCtrl_EmailOutgoingPOP3::kIdServer, "pop .x.test");
  // Unlike the server name, the user name is stored exactly as typed, spaces included.
  type(pop3, CSettingsCtrl_EmailOutgoingPOP3::kIdUsername, " user ");
  EXPECT_TRUE(pop3.SaveSettings());
  EXPECT_EQ(config.GetPop3Server(), "pop.x.test");
  EXPECT_EQ(config.GetPop3Username(), " user ");
  // Saving POP3 settings turns off both switches that were set to true at the top.
  EXPECT_FALSE(config.GetOutgoingExtractNumberFromToAddr());
  EXPECT_FALSE(config.GetOutgoingFixedNumberRouting());

  CSettingsCtrl_EmailOutgoingSMTP listener;
  listener.SetEmailConfiguration(&config);
  listener.CreateChild(&parent, QRect(0, 0, 385, 225));
  listener.LoadSettings();
  auto* port = listener.Window()->findChild<QLineEdit*>(
      QString::number(CSettingsCtrl_EmailOutgoingSMTP::kIdPort));
  EXPECT_EQ(port->text(), "2525");
  const QString note =
      listener.Window()
          ->findChild<QLabel*>(QString::number(CSettingsCtrl_EmailOutgoingSMTP::kIdNote))
          ->text();
  // The note is a template, and its placeholder must have been filled in by the time the control
  // is loaded.
  EXPECT_FALSE(note.contains("<computername>")) << note.toStdString();
  // Zero, an empty field and text without a number count as no port given. Input that does hold a
  // number but is not a whole one from 1 to 65535 gets the range message: "25abc" has letters left
  // over, 70000 is too high and -5 too low.
  for (auto [text, message] : std::vector<std::pair<const char*, const char*>>{
           {"0", "Please enter a Listening port for the SMTP Server (25 by default)"},
           {"", "Please enter a Listening port for the SMTP Server (25 by default)"},
           {"abc", "Please enter a Listening port for the SMTP Server (25 by default)"},
           {"25abc", "The SMTP Port must be a whole number from 1 to 65535"},
           {"70000", "The SMTP Port must be a whole number from 1 to 65535"},
           {"-5", "The SMTP Port must be a whole number from 1 to 65535"}}) {
    port->setText(text);
    EXPECT_FALSE(listener.SaveSettings()) << text;
    EXPECT_EQ(LastBox(), message) << text;
  }
  // Six refusals in a row have left the loaded port as it was.
  EXPECT_EQ(config.GetOutgoingSMTPListeningPort(), 2525);
  m_boxes.boxes.clear();
  // Spaces around the number are accepted, so " 25 " is stored as 25.
  port->setText(" 25 ");
  EXPECT_TRUE(listener.SaveSettings());
  EXPECT_TRUE(m_boxes.boxes.empty()) << "no other mail service here: nothing asked";
  EXPECT_EQ(config.GetOutgoingSMTPListeningPort(), 25);
  // Saving the listener turns number extraction back on after the POP3 control had turned it off,
  // while fixed routing stays off.
  EXPECT_TRUE(config.GetOutgoingExtractNumberFromToAddr());
  EXPECT_FALSE(config.GetOutgoingFixedNumberRouting());
}

// A failed check or save passed as success: the wizard went on to the next page with nothing
// stored and no word of why.
TEST_F(WizardEmail, AControlWhoseCheckOrSaveFailsRefusesWithTheErrorShown) {
  struct Case {
    const char* name;
    // A failed read stops ValidateSettings itself. A failed store lets validation pass and shows
    // up in SaveSettings alone.
    bool failRead, failStore;
    const char* shown;
  } cases[] = {
      {"read", true, false,
       "controls unreadable\n\nFunction: CSettingsCtrl_EmailOutgoingPOP3::ValidateSettings"},
      {"store", false, true,
       "configuration refused\n\nFunction: CSettingsCtrl_EmailOutgoingPOP3::SaveSettings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardSettings model;
    QWidget parent;
    FailingPop3 control;
    control.failRead = c.failRead;
    control.failStore = c.failStore;
    control.SetEmailConfiguration(&model.emailConfiguration);
    control.CreateChild(&parent, QRect(0, 0, 385, 225));
    // A server name is filled in so that the ordinary check for an empty server passes and the
    // thrown error is the sole reason to refuse.
    control.Window()
        ->findChild<QLineEdit*>(QString::number(FailingPop3::kIdServer))
        ->setText("pop.x.test");
    m_boxes.boxes.clear();
    EXPECT_EQ(control.ValidateSettings(), !c.failRead);
    // SaveSettings validates first. In the "read" case the last box therefore still names
    // ValidateSettings, although SaveSettings was the call made.
    EXPECT_FALSE(control.SaveSettings());
    ASSERT_FALSE(m_boxes.boxes.empty());
    EXPECT_EQ(LastBox(), std::string("An error has occured\n\n") + c.shown);
    EXPECT_EQ(model.emailConfiguration.GetPop3Server(), "") << "nothing stored";
  }
}

// The options, connectivity and host pages in the sheet: a refusing control keeps the page.
TEST_F(WizardEmail, EmailPagesChooseTheProtocolAndHostPagesKeepARefusingControl) {
  // Both values are stored before the sheet is built. The second makes the options page start
  // ticked; the first tests how the protocol name is compared.
  SetRoot("EmailGWOutgoingProtocol", "smtp");
  SetRoot("EmailGWIncomingEnabled", "1");
  CVelumoSetupWizardPropSheet sheet;
  sheet.SetEmailGateway(std::make_unique<RecordedGateway>());
  ShowOnly(sheet, {&sheet.m_emailOptions, &sheet.m_emailConnectivity, &sheet.m_pop3Host,
                   &sheet.m_smtpListenerHost, &sheet.m_complete});
  EXPECT_TRUE(FindControl<QCheckBox>(&sheet.m_emailOptions, CVelumoEmailOptionsPropPage::kIdSetup)
                  ->isChecked());
  Screenshot(&sheet, "email-options");
  ASSERT_TRUE(sheet.PressNext());
  auto option = [&](int id) {
    return FindControl<platform::ui::CBitmapOptionButton>(&sheet.m_emailConnectivity, id);
  };
  // The comparison respects case, so "smtp" does not select the SMTP option and the page falls
  // back to POP3.
  EXPECT_TRUE(option(CVelumoEmailConnectivityPropPage::kIdPop3)->IsSelected())
      << "lower-case smtp is not SMTP";
  Screenshot(&sheet, "email-connectivity");
  ASSERT_TRUE(sheet.PressNext());
  // Leaving the page writes the option into the configuration, replacing the "smtp" that was
  // loaded.
  EXPECT_EQ(sheet.Model().emailConfiguration.GetOutgoingProtocol(), "POP3");

  EXPECT_EQ(sheet.m_pop3Host.Title(), "Please enter details of your POP3 server");
  // PressNext returns false when the control refuses, and the sheet stays where it was, so the
  // user can correct the field.
  EXPECT_FALSE(sheet.PressNext()) << "an empty POP3 server is refused";
  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_pop3Host);
  QWidget* control = sheet.m_pop3Ctrl.Window();
  control->findChild<QLineEdit*>(QString::number(CSettingsCtrl_EmailOutgoingPOP3::kIdServer))
      ->setText("pop.x.test");
  // Brings in the recorded gateway's answer before the box is read. The POP3 control shows the
  // outgoing processor, hence "Stopped".
  Poll(sheet.m_pop3Ctrl);
  EXPECT_EQ(
      control->findChild<QLineEdit*>(QString::number(CSettingsCtrl_EmailOutgoingPOP3::kIdStatus))
          ->text(),
      "Stopped");
  Screenshot(&sheet, "pop3");
  ASSERT_TRUE(sheet.PressNext());
  Screenshot(&sheet, "smtp-listener");
  EXPECT_EQ(sheet.m_smtpListenerHost.Title(), "Please enter SMTP Server settings for Velumo");
}

// The last page: both directions after the answer, the whole configuration written, the
// gateway told; Finish starts the console only when asked.
TEST_F(WizardEmail, SetupCompleteWritesTheGatewaySwitchesAndStartsTheConsole) {
  const std::string started = Dir() + "/console-started";
  const std::string program = Dir() + "/" + CVelumoSetupCompletePropPage::kConsoleProgram;
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // before it is made executable and started.
  std::ofstream(program) << "#!/bin/sh\ntouch '" << started << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  SetRoot("EmailGWPop3Server", "pop.x.test");
  // The order matters: the run without e-mail expects no marker file, and the run with e-mail
  // creates one that would still be there afterwards.
  for (bool email : {false, true}) {
    // The stored switch starts as the opposite of the expected one, so the check below passes just
    // when the page has really written it.
    SetRoot("EmailGWOutgoingEnabled", email ? "0" : "1");
    CVelumoSetupWizardPropSheet sheet;
    auto gateway = std::make_unique<RecordedGateway>();
    // Taken before the move, because the sheet owns the gateway afterwards. It may be used while
    // the sheet of this round exists.
    RecordedGateway* recorded = gateway.get();
    sheet.SetEmailGateway(std::move(gateway));
    sheet.Model().emailIntegration = email;
    // The last page does its writing when it becomes active. As it is the single page here, the
    // store can be checked as soon as ShowOnly returns.
    ShowOnly(sheet, {&sheet.m_complete});
    EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kFinish);
    EXPECT_EQ(sheet.m_complete.Title(), "Setup Complete");
    EXPECT_EQ(Root("EmailGWIncomingEnabled"), email ? "1" : "0");
    EXPECT_EQ(Root("EmailGWOutgoingEnabled"), email ? "1" : "0");
    EXPECT_EQ(Root("EmailGWPop3Server"), "pop.x.test") << "the rest as loaded";
    EXPECT_EQ(Root("EmailGWOutgoingReportMSGen"), "1") << "the templates are written too";
    EXPECT_EQ(recorded->calls, std::vector<std::string>{"RefreshConfiguration"});
    if (email) Screenshot(&sheet, "complete");
    FindControl<QCheckBox>(&sheet.m_complete, CVelumoSetupCompletePropPage::kIdLaunchConsole)
        ->setChecked(email);
    ASSERT_TRUE(sheet.PressFinish());
    if (email) {
      // The console is a separate process, so its marker file may appear some time after
      // PressFinish has returned.
      EXPECT_TRUE(platform::ui::testing::WaitFor([&] { return std::filesystem::exists(started); }));
    } else {
      EXPECT_FALSE(std::filesystem::exists(started));
    }
  }
  EXPECT_TRUE(m_boxes.boxes.empty()) << LastBox();

  // No gateway on the bus: written all the same, the reload's failure shown; Finish still ends.
  CVelumoSetupWizardPropSheet sheet;
  // No gateway is set on this sheet, so the reload goes to the bus, where nothing answers.
  sheet.Model().emailIntegration = false;
  ShowOnly(sheet, {&sheet.m_complete});
  EXPECT_EQ(Root("EmailGWIncomingEnabled"), "0");
  // The earlier rounds left no boxes, so this single one comes from the failed reload.
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_NE(LastBox().find("CVelumoConfigHelper::RefreshEmailGWConfiguration"), std::string::npos)
      << LastBox();
  FindControl<QCheckBox>(&sheet.m_complete, CVelumoSetupCompletePropPage::kIdLaunchConsole)
      ->setChecked(false);
  EXPECT_TRUE(sheet.PressFinish());
}

// The controls' status and tests through a real VelumoEmail on the private bus, with a
// loopback SMTP server and POP3 mailbox.
TEST_F(WizardEmail, ControlsTestAndShowStatusThroughARealGateway) {
  ::testpeers::SmtpPeer smtpPeer;
  emailgw::testpeers::Pop3Peer pop3Peer;
  // The peers' ports go into the store before the sheet loads its configuration, because the
  // fields filled in below do not include them.
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"EmailGWSmtpServerPort", std::to_string(smtpPeer.Port())},
           {"EmailGWPop3ServerPort", std::to_string(pop3Peer.Port())}})
    SetRoot(name, value);
  CVelumoSetupWizardPropSheet sheet;
  ShowOnly(sheet, {&sheet.m_smtpServerHost, &sheet.m_pop3Host, &sheet.m_complete});
  CSettingsCtrl_EmailIncomingSMTP& smtp = sheet.m_smtpServerCtrl;
  auto edit = [](CSettingsCtrl& c, int id) {
    return c.Window()->findChild<QLineEdit*>(QString::number(id));
  };
  using S = CSettingsCtrl_EmailIncomingSMTP;
  edit(smtp, S::kIdSmtpServer)->setText("127.0.0.1");
  edit(smtp, S::kIdToAddress)->setText("ops@x.test");
  edit(smtp, S::kIdFromAddress)->setText("gw@x.test");

  // Nothing serves the gateway yet: "...", and a test shows only the reload's failure.
  Poll(smtp);
  EXPECT_EQ(edit(smtp, S::kIdStatus)->text(), "...");
  smtp.OnTestSMTP();
  // A single box means that the test stopped at the failed reload and did not go on to ask the
  // gateway for a mail.
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_NE(LastBox().find("RefreshEmailGWConfiguration"), std::string::npos) << LastBox();
  EXPECT_EQ(Root("EmailGWSmtpServer"), "127.0.0.1") << "the test wrote the configuration first";

  // Registration must succeed before the gateway is started as a process of its own.
  ASSERT_EQ(tools::testbus::RunProgram({VELUMO_TEST_EMAIL, "-RegServer"}, nullptr, {}, 30000), 0);
  tools::testbus::ChildProcess gateway(
      // Time-outs far beyond a loaded machine's POP3 login, below the test button's call.
      {VELUMO_TEST_EMAIL, "--mail-ms", "20000", "--pass-ms", "200", "--client-poll-ms", "100"});
  // Calls made before the name is on the bus would fail just like those above, so the test waits
  // up to 30 seconds for it.
  ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, 30000));
  // A local server lives while it has a client: this test stays one between the controls' calls.
  std::shared_ptr<const platform::ipc::Contract> contract;
  ASSERT_TRUE(
      platform::ipc::Contract::Parse(kSMSEmailContractXml, emailgw::kSMSEmailInterface, contract)
          .Ok());
  std::shared_ptr<platform::ipc::Connection> connection;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
  platform::ipc::Proxy client(connection, emailgw::kEmailGatewayBusName,
                              emailgw::kSMSEmailObjectPath, contract);
  platform::ipc::Args out;
  // A first call through the test's own proxy, which stays in scope until the end of the test. It
  // also proves that the gateway answers before the controls rely on it.
  ASSERT_TRUE(client.Call("OutgoingProcessorStatus", {}, out).Ok());
  m_boxes.boxes.clear();
  smtp.OnTestSMTP();
  EXPECT_EQ(LastBox(), "Successfully sent an email to ops@x.test");
  // The mail at the receiving end confirms the success text, which by itself is just the gateway's
  // word.
  EXPECT_EQ(smtpPeer.WaitForMail(1).to, std::vector<std::string>{"ops@x.test"});
  Poll(smtp);
  // The "..." from before has been replaced by a real answer, so the control recovers once the
  // gateway is there.
  EXPECT_EQ(edit(smtp, S::kIdStatus)->text(), "Stopped");
  Screenshot(&sheet, "smtp-server");

  ASSERT_TRUE(sheet.PressNext());
  CSettingsCtrl_EmailOutgoingPOP3& pop3 = sheet.m_pop3Ctrl;
  using P = CSettingsCtrl_EmailOutgoingPOP3;
  edit(pop3, P::kIdServer)->setText("127.0.0.1");
  edit(pop3, P::kIdUsername)->setText(QString::fromStdString(pop3Peer.User()));
  edit(pop3, P::kIdPassword)->setText(QString::fromStdString(pop3Peer.Password()));
  pop3.OnTestPOP3();
  EXPECT_EQ(LastBox(), "Successfully Connected to POP3 server");
  // Same server and user as in the successful test, so the password alone causes the failure.
  edit(pop3, P::kIdPassword)->setText("wrong");
  pop3.OnTestPOP3();
  // rfind with position 0 matches at the start of the text only. The rest is left open because it
  // depends on how the login failed.
  EXPECT_EQ(LastBox().rfind("Failed Test: ", 0), 0u) << LastBox();
  Poll(pop3);
  // Any real status will do here; what counts is that the gateway answered.
  EXPECT_NE(edit(pop3, P::kIdStatus)->text(), "...");
}

}  // namespace
