// The Transports, Logging and Queuing pages and their dialogs offscreen, with the test plug-in
// module installed as the transport types "Test Plugin" and "Test Plugin Silent".
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "console/CDiallingRuleDlg.h"
#include "console/CSMSLoggingDlg.h"
#include "console/CVelumoConfigPage.h"
#include "console/CVelumoHandsetPage.h"
#include "console/CVelumoLoggingPage.h"
#include "console/CVelumoStatusPage.h"
#include "console/test/ConsoleFixture.h"
#include "foundation/config/CConfigReg.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/ui/DialogLayout.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/testplugin/TestPluginInfo.h"

namespace console::testing {
namespace {

using platform::ui::FindControl;
using H = CVelumoHandsetPage;
namespace tp = plugins::testplugin;

// Ends in a backslash because the slot number is appended directly, as in "Handsets\3".
const std::string kHandsets = std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\";

// The assertion leaves only this helper, not the calling test, and keeps the lines below from
// using a key that was not opened.
void SetKey(const std::string& path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::registry::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(platform::registry::SetValue(key, name, value), ERROR_SUCCESS);
  platform::registry::CloseKey(key);
}

// A missing key and a missing value both answer "<missing>", while a stored empty text answers an
// empty string. Tests can therefore tell "saved as empty" from "never saved".
std::string GetKey(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  if (platform::registry::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS)
    return "<missing>";
  std::string value;
  const DWORD error = platform::registry::QueryValue(key, name, &value);
  platform::registry::CloseKey(key);
  return error == ERROR_SUCCESS ? value : "<missing>";
}

class PagesTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // The skip returns from SetUp, so nothing below is registered and the test body does not run.
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    // Registering the module makes its transport types available, so it must come before a test
    // builds its sheet.
    ASSERT_EQ(plugins::RegisterPluginModule(tp::InstallModule()), S_OK);
    // A type whose plug-in cannot be made: the page asks nothing of it and shows no box.
    SetKey(std::string(CConfigVelumo::kProductKeyPath) + "\\Transports\\Handset", "ProgID",
           "Korrinth.NoSuchHandset");
  }
  // Writes one slot as the registry would hold it before the console opens. By default the slot
  // only sends: Outgoing is 1 and Incoming 0.
  static void Slot(int n, const std::string& transport, bool used, const char* out = "1",
                   const char* in = "0") {
    SetKey(kHandsets + std::to_string(n), "Transport", transport);
    SetKey(kHandsets + std::to_string(n), "Enabled", used ? "1" : "0");
    SetKey(kHandsets + std::to_string(n), "Outgoing", out);
    SetKey(kHandsets + std::to_string(n), "Incoming", in);
  }
  static std::string SlotValue(int n, const std::string& name) {
    return GetKey(kHandsets + std::to_string(n), name);
  }
  // The sheet shown on the Transports page.
  H& ShowTransports(CVelumoPropSheet& sheet) {
    sheet.show();
    EXPECT_TRUE(sheet.SetActivePage(&sheet.GetHandsetPage()));
    // The first status pass to its answer.
    EXPECT_TRUE(
        platform::ui::testing::WaitFor([&] { return !sheet.GetHandsetPage().IsPolling(); }));
    return sheet.GetHandsetPage();
  }
  // Slots count from 1 as on the page, the id arrays from 0: slot 3 is ids[2].
  static QComboBox* Combo(H& page, const int* ids, int slot) {
    return FindControl<QComboBox>(&page, ids[slot - 1]);
  }
  // The texts of the boxes recorded since the list was last cleared, in order. Comparing the whole
  // vector also checks that no further box appeared.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : m_boxes.boxes) texts.push_back(box.text);
    return texts;
  }
};

// Loads five slots, each with a different oddity, compares what the page shows, changes one and
// compares what is written back. Loading already corrects some values, so saved rows may differ
// from stored ones even where nobody touched the slot.
TEST_F(PagesTest, TransportsLoadDirectionsAndSaveTheRows) {
  Slot(1, "", true, "0", "0");          // empty type: "Handset"; neither direction: "OUT Only"
  Slot(2, "handset", true, "1", "1");   // found ignoring case
  Slot(3, "Handset", false, "0", "1");  // unticked: combos disabled
  Slot(4, tp::kTransportName, true, "0", "1");  // cannot receive: forced "OUT Only"
  Slot(5, "Gone", false);                       // no longer installed: no selection
  // Stored in plain form here, so that the end of the test can see the save replace it.
  SetKey(kHandsets + "3", "PIN", "1234");
  InstallService(false);
  auto sheet = MakeSheet();
  H& page = ShowTransports(*sheet);
  Screenshot(sheet.get(), "transports-page");

  struct Row {
    const char* transport;
    int direction;
    bool directionEnabled;
  };
  // What the five slots look like once loaded. Slot 4 was stored as receiving only but shows "OUT
  // Only" with the choice locked, as its plug-in cannot receive. Slot 5 has no transport text
  // because its type is not in the list, and its direction is disabled because it is unticked.
  const Row rows[] = {{"Handset", H::kOutOnly, true},
                      {"Handset", H::kInAndOut, true},
                      {"Handset", H::kInOnly, false},
                      {tp::kTransportName, H::kOutOnly, false},
                      {"", H::kOutOnly, false}};
  for (int slot = 1; slot <= 5; ++slot) {
    const Row& r = rows[slot - 1];
    EXPECT_EQ(Combo(page, H::kIdTransport, slot)->currentText().toStdString(), r.transport) << slot;
    EXPECT_EQ(Combo(page, H::kIdDirection, slot)->currentIndex(), r.direction) << slot;
    EXPECT_EQ(Combo(page, H::kIdDirection, slot)->isEnabled(), r.directionEnabled) << slot;
  }
  EXPECT_FALSE(Combo(page, H::kIdTransport, 3)->isEnabled());
  // Index 2 is slot 3, the unticked one: its Configure button is off along with both combos.
  EXPECT_FALSE(FindControl<QPushButton>(&page, H::kIdConfigure[2])->isEnabled());
  // This test makes no engine, so a ticked slot has nothing to be connected to.
  EXPECT_EQ(FindControl<QLineEdit>(&page, H::kIdStatus[0])->text().toStdString(), "Disconnected");

  // Choosing the test plug-in for slot 2 forces "OUT Only" at once.
  Combo(page, H::kIdTransport, 2)->setCurrentText(QString::fromUtf8(tp::kTransportName));
  // Called directly, since QComboBox emits its activated signal for a user's choice and not for
  // setCurrentText.
  page.OnTransportChange();
  EXPECT_EQ(Combo(page, H::kIdDirection, 2)->currentIndex(), H::kOutOnly);
  EXPECT_FALSE(Combo(page, H::kIdDirection, 2)->isEnabled());

  ASSERT_TRUE(page.OnApply());
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front();
  struct Saved {
    const char *transport, *enabled, *out, *in;
  };
  // The values after the save. Slot 1 went in with neither direction and comes out as 1 and 0;
  // slot 2 loses its incoming side to the newly chosen plug-in; slot 4 turns from 0 and 1 into 1
  // and 0. Slot 3 keeps its direction although it is unticked, and slot 5 loses the name of the
  // type that is gone.
  const Saved saved[] = {{"Handset", "1", "1", "0"},
                         {tp::kTransportName, "1", "1", "0"},
                         {"Handset", "0", "0", "1"},
                         {tp::kTransportName, "1", "1", "0"},
                         {"", "0", "1", "0"}};
  for (int slot = 1; slot <= 5; ++slot) {
    const Saved& s = saved[slot - 1];
    EXPECT_EQ(SlotValue(slot, "Transport"), s.transport) << slot;
    EXPECT_EQ(SlotValue(slot, "Enabled"), s.enabled) << slot;
    EXPECT_EQ(SlotValue(slot, "Outgoing"), s.out) << slot;
    EXPECT_EQ(SlotValue(slot, "Incoming"), s.in) << slot;
  }
  // Unused slots are written too; the PIN is kept, in its protected form.
  EXPECT_EQ(SlotValue(8, "Enabled"), "0");
  EXPECT_NE(SlotValue(3, "PIN"), "1234");
  // The check above would also pass if the save had dropped the PIN; this one shows that a value
  // is still there.
  EXPECT_NE(SlotValue(3, "PIN"), "<missing>");
}

// Leaving the page runs two checks in order, and the second is reached only when the first passes.
// Each refusal must keep the page active and show exactly one box.
TEST_F(PagesTest, LeavingTransportsChecksSettingsThenSharedDevices) {
  // The numbers are not consecutive, so the list in the message must come from the slots
  // themselves and not from a running count.
  for (int slot : {2, 5, 7}) {
    Slot(slot, tp::kTransportName, true);
    SetKey(kHandsets + std::to_string(slot), "TestPluginSend", "bogus");
  }
  Slot(3, tp::kTransportName, false);  // unticked: neither validated nor checked
  SetKey(kHandsets + "3", "TestPluginSend", "bogus");
  InstallService(false);
  auto sheet = MakeSheet();
  H& page = ShowTransports(*sheet);
  EXPECT_FALSE(sheet->SetActivePage(sheet->GetPage(0)));
  // A refused switch leaves the sheet where it was.
  EXPECT_EQ(sheet->GetActivePage(), &page);
  // One box names all three slots; slot 3 has the same bad setting but is missing from it because
  // it is unticked.
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"The settings of the following transports are invalid:\n\n"
                                     "Transports - 2, 5, 7\n\n"
                                     "Please correct settings by clicking the Configure button"});

  // Valid now, but slots 2 and 7 claim the same port; slot 5's empty type claims nothing.
  for (int slot : {2, 5, 7}) SetKey(kHandsets + std::to_string(slot), "TestPluginSend", "accept");
  // Written to the registry while the sheet is open: the next attempt to leave must see these
  // values and not the ones loaded earlier.
  for (int slot : {2, 7}) {
    SetKey(kHandsets + std::to_string(slot), "TestPluginResourceType", "COM port");
    SetKey(kHandsets + std::to_string(slot), "TestPluginResourceName", "/dev/ttyS0");
  }
  // Without this the first refusal's text would still be in the list and the comparison would
  // fail.
  m_boxes.boxes.clear();
  EXPECT_FALSE(sheet->SetActivePage(sheet->GetPage(0)));
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"The same COM port is assigned to more than one Transport"});

  // The type stays "COM port" and only the name differs, which is enough to end the conflict.
  SetKey(kHandsets + "7", "TestPluginResourceName", "/dev/ttyS1");
  m_boxes.boxes.clear();
  EXPECT_TRUE(sheet->SetActivePage(sheet->GetPage(0)));
  EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(PagesTest, RestartMessageOnlyAfterATransportChangeWhileTheEngineRuns) {
  InstallService(true);
  FakeEngine engine;
  Slot(1, tp::kTransportName, true);
  auto sheet = MakeSheet();
  sheet->show();
  // UpdateStatus returns before the answer has come, so the state is asked for repeatedly until a
  // pass has shown the engine as active. The restart message depends on that, and applying too
  // early would show none.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] {
    sheet->GetStatusPage().UpdateStatus();
    return sheet->GetStatusPage().IsEngineActive();
  }));
  H& page = ShowTransports(*sheet);
  const std::string restart =
      "Changes to selected Transports do not take effect until the Velumo Engine has been stopped "
      "and re-started";

  Combo(page, H::kIdDirection, 1)->setCurrentIndex(H::kOutOnly);
  page.OnSelectionChange();  // the direction alone
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_TRUE(m_boxes.boxes.empty());

  // From here the transport type itself differs from the one the engine was started with.
  Combo(page, H::kIdTransport, 1)->setCurrentText(QString::fromUtf8(tp::kSilentTransportName));
  page.OnTransportChange();
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{restart});
  ASSERT_TRUE(sheet->PressApply());  // shown once per change
  // The count stays at one from the previous apply: a second apply without a new change adds no
  // box.
  EXPECT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(SlotValue(1, "Transport"), tp::kSilentTransportName);
  auto script = engine.Script();
  // Only that the engine was told at all is checked, not how often, as the test applies three
  // times.
  EXPECT_NE(std::count(script->calls.begin(), script->calls.end(), "RefreshConfiguration"), 0);
}

// The page's values (its transport types and directions) came after the sheet took its size:
// the window widened on the first switch to the page.
TEST_F(PagesTest, FirstSwitchToTransportsKeepsTheSheetsWidth) {
  // One more installed type gives the transport lists another entry, and the two slots below give
  // the combos values to show.
  SetKey(std::string(CConfigVelumo::kProductKeyPath) + "\\Transports\\HTTP", "ProgID",
         "Korrinth.NoSuchHttp");
  Slot(1, "Handset", true, "1", "1");
  Slot(2, tp::kSilentTransportName, true);
  InstallService(false);
  auto sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return sheet->isVisible(); }));
  // Taken once the sheet is visible and before the Transports page is first shown, which is the
  // moment the width used to change.
  const QSize size = sheet->size();
  ShowTransports(*sheet);
  // Qt carries out layout changes through posted events. Comparing before they are handled could
  // miss a window that is about to widen.
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet->size(), size);
}

// Tests both sides of each step: the level rises at 10, 30, 50 and 70 percent, so 29 still gives 1
// and 30 gives 2. A negative percentage counts as 0, and 4 is the level at 100.
TEST_F(PagesTest, SignalLevels) {
  for (auto [percent, level] : {std::pair{-5, 0},
                                {0, 0},
                                {9, 0},
                                {10, 1},
                                {29, 1},
                                {30, 2},
                                {49, 2},
                                {50, 3},
                                {69, 3},
                                {70, 4},
                                {100, 4}})
    EXPECT_EQ(H::SignalLevel(percent), level) << percent;
}

// Takes the dialog through loading a stored expression, an optional edit and OK. An expression is
// a list of rules joined by "~", each made of a 0 or 1 for the tick, a search part and a
// replacement part, the parts ending in a star that the fields do not show.
TEST_F(PagesTest, DiallingRuleDialogShowsTheFirstRuleAndBuildsOne) {
  struct Case {
    const char* stored;
    bool ticked;
    const char *search, *replace, *example;
    // What the test does before OK: nothing, tick the box, or empty both fields and then tick it.
    enum { kOk, kTickOk, kClearTickOk } action;
    const char* result;
    bool errorBox;
  };
  // Ticking alone turns the leading 0 into 1 and keeps the rule. Emptied fields are saved as bare
  // stars. Nothing stored gives an unticked empty rule. Of two stored rules only the first is
  // shown and only it is saved. The last case has a replacement part without its star: the dialog
  // shows the error box, starts empty and saves an empty rule.
  const Case cases[] = {
      {"0,0*,44*", false, "0", "44", "For example 01234567789 will become 44123456789",
       Case::kTickOk, "1,0*,44*", false},
      {"0,0*,44*", false, "0", "44", "For example 01234567789 will become 44123456789",
       Case::kClearTickOk, "1,*,*", false},
      {"", false, "", "", "For example 1234567789 will become 123456789", Case::kOk, "0,*,*",
       false},
      {"1,0*,44*~1,00*,*", true, "0", "44", "For example 01234567789 will become 44123456789",
       Case::kOk, "1,0*,44*", false},
      {"1,0*,", false, "", "", "For example 1234567789 will become 123456789", Case::kOk, "0,*,*",
       true},
  };
  // One picture is enough, so only the first case takes it.
  bool shot = false;
  for (const Case& c : cases) {
    m_boxes.boxes.clear();
    CDiallingRuleDlg dialog(nullptr);
    // The expression has to be set first, because LoadExpression fills the controls from it.
    dialog.SetExpression(c.stored);
    dialog.LoadExpression();
    auto* box = FindControl<QCheckBox>(&dialog, CDiallingRuleDlg::kIdEnabled);
    auto* search = FindControl<QLineEdit>(&dialog, CDiallingRuleDlg::kIdSearch);
    auto* replace = FindControl<QLineEdit>(&dialog, CDiallingRuleDlg::kIdReplace);
    EXPECT_EQ(box->isChecked(), c.ticked) << c.stored;
    EXPECT_EQ(search->text().toStdString(), c.search) << c.stored;
    EXPECT_EQ(replace->text().toStdString(), c.replace) << c.stored;
    // The fields can be edited only while the rule is ticked.
    EXPECT_EQ(search->isReadOnly(), !c.ticked) << c.stored;
    EXPECT_EQ(FindControl<QLabel>(&dialog, CDiallingRuleDlg::kIdExample)->text().toStdString(),
              c.example);
    // Checked before OK, so the box counted here comes from loading.
    EXPECT_EQ(!m_boxes.boxes.empty(), c.errorBox) << c.stored;
    if (!shot) {
      Screenshot(&dialog, "dialling-rules");
      shot = true;
    }
    if (c.action == Case::kClearTickOk) {
      // The fields are still read-only at this point, which stops typing but not a change made by
      // code.
      search->clear();
      replace->clear();
    }
    // Both actions that click start from an unticked box in the table, so the click always ticks
    // it.
    if (c.action != Case::kOk) box->click();
    // The dialog is never run with exec; accept goes straight to what OK does.
    dialog.accept();
    EXPECT_EQ(dialog.GetExpression(), c.result) << c.stored;
  }
}

// Follows the incoming and then the outgoing settings from the registry through their dialog and
// back. The dialogs work on the sheet's own configuration objects, so the final apply has to keep
// what they stored.
TEST_F(PagesTest, LoggingDialogPerDirection) {
  SetRoot("SMSLogIncomingFields", "Id,PhoneNumber,DestType,SourceName,Status");
  // Type 2 leads to the database controls, and type 1, given to the outgoing direction below, to
  // the file name.
  SetRoot("SMSLogIncomingType", "2");
  SetRoot("SMSLogOutgoingFields", "Id,DestId,Data");
  SetRoot("SMSLogOutgoingType", "1");
  SetRoot("SMSLogOutgoingFilename", "/tmp/out.csv");
  auto sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetLoggingPage()));
  CVelumoLoggingPage& page = sheet->GetLoggingPage();
  auto* enableIn = FindControl<QCheckBox>(&page, CVelumoLoggingPage::kIdEnableIncoming);
  auto* setupIn = FindControl<QPushButton>(&page, CVelumoLoggingPage::kIdSetupIncoming);
  // Incoming logging was not switched on above, so its setup is closed until the box is ticked.
  EXPECT_FALSE(setupIn->isEnabled());
  enableIn->click();
  EXPECT_TRUE(setupIn->isEnabled());
  Screenshot(sheet.get(), "logging-page");

  // Incoming: Id and Status are not its fields; the hidden DestType and the source name's box
  // keep their names; the database controls only.
  {
    // Index 1 is the incoming direction and 0 the outgoing one, the same number the dialog is
    // given. The reference matters: a copy would keep the dialog's changes from the sheet.
    CConfigVelumoLogging& settings = sheet->GetConfiguration().GetLoggingConfiguration(1);
    CSMSLoggingDlg dialog(nullptr, 1, settings);
    QWidget* d = &dialog;
    EXPECT_EQ(d->windowTitle().toStdString(), "Incoming SMS Logging");
    EXPECT_EQ(FindControl<QCheckBox>(d, 1099)->text().toStdString(), "Dest Name");
    EXPECT_EQ(FindControl<QCheckBox>(d, 1084)->text().toStdString(), "Dest Id");
    EXPECT_FALSE(FindControl<QCheckBox>(d, 1080)->isEnabled());
    EXPECT_FALSE(FindControl<QCheckBox>(d, 1001)->isEnabled());
    EXPECT_FALSE(FindControl<QCheckBox>(d, 1080)->isChecked());
    EXPECT_TRUE(FindControl<QCheckBox>(d, 1099)->isChecked());
    // The dialog has not been shown, so isVisible would be false for all its controls. isVisibleTo
    // tells whether the control would appear if the dialog did.
    EXPECT_TRUE(FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdDsn)->isVisibleTo(d));
    EXPECT_FALSE(FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdFilename)->isVisibleTo(d));
    FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdTable)->setText(QStringLiteral("In Log"));
    Screenshot(d, "sms-logging-incoming");
    FindControl<QPushButton>(d, platform::ui::kIdOk)->click();  // refused: not a plain name
    // The refused OK left the dialog open, so the same instance can be corrected and accepted.
    FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdPassword)->setText(QStringLiteral("pw"));
    FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdTable)->setText(QStringLiteral("InLog"));
    FindControl<QPushButton>(d, platform::ui::kIdOk)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  // One box for two clicks on OK: the first was refused, the second went through in silence.
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].caption, "Log Settings");
  EXPECT_EQ(m_boxes.boxes[0].text,
            "Please correct the following:-\n\nThe log database Table name may hold only letters, "
            "digits and _\n");
  // Of the five stored fields, Id and Status are gone, PhoneNumber and DestType are kept, and the
  // source name's box is written as DestName.
  EXPECT_EQ(Root("SMSLogIncomingFields"), "PhoneNumber,DestType,DestName");
  EXPECT_EQ(Root("SMSLogIncomingDBTableName"), "InLog");
  EXPECT_NE(Root("SMSLogIncomingDBPassword"), "pw");

  // Outgoing: DestId checks the source id box; no target selected is refused; Cancel stores
  // nothing.
  m_boxes.boxes.clear();
  {
    CConfigVelumoLogging& settings = sheet->GetConfiguration().GetLoggingConfiguration(0);
    CSMSLoggingDlg dialog(nullptr, 0, settings);
    QWidget* d = &dialog;
    EXPECT_EQ(d->windowTitle().toStdString(), "Outgoing SMS Logging");
    EXPECT_TRUE(FindControl<QCheckBox>(d, 1080)->isChecked());
    EXPECT_TRUE(FindControl<QCheckBox>(d, 1084)->isChecked());
    EXPECT_TRUE(FindControl<QLineEdit>(d, CSMSLoggingDlg::kIdFilename)->isVisibleTo(d));
    Screenshot(d, "sms-logging-outgoing");
    for (int id : {CSMSLoggingDlg::kIdTextFile, CSMSLoggingDlg::kIdDatabase}) {
      // An auto-exclusive radio button cannot be unchecked while it is the chosen one. Switching
      // that off is the way to reach "no type selected".
      FindControl<QRadioButton>(d, id)->setAutoExclusive(false);
      FindControl<QRadioButton>(d, id)->setChecked(false);
    }
    dialog.accept();
    // The refusal shows in the result, which stays other than Accepted because the dialog did not
    // close.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text, "Please correct the following:-\n\nPlease select a log type\n");
  // The refused dialog has left the stored fields as they were.
  EXPECT_EQ(Root("SMSLogOutgoingFields"), "Id,DestId,Data");

  // The page's OK stores both directions with their boxes.
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(Root("SMSLogIncomingEnabled"), "1");
  // Nobody ticked the outgoing box on the page, so the apply writes 0, while its field list stays
  // untouched.
  EXPECT_EQ(Root("SMSLogOutgoingEnabled"), "0");
  EXPECT_EQ(Root("SMSLogOutgoingFields"), "Id,DestId,Data");
}

// Covers the queue storage settings from loading to a second sheet: database storage that cannot
// be reached blocks leaving the page, and memory storage lets the apply through without losing the
// database values.
TEST_F(PagesTest, QueuingLoadsKeepsThePageWhileUnreachableAndSaves) {
  using Q = CVelumoConfigPage;
  SetRoot("ShowAdvancedOptions", "1");
  SetRoot("OutgoingQueueEnabled", "0");
  SetRoot("IncomingQueueEnabled", "1");  // either flag means database storage
  SetRoot("DSN", "VelumoQueue");
  SetRoot("Username", "velumo");
  // The semicolon, "PWD=" and the quote all have a meaning in a connection string, so this
  // password shows whether such characters survive loading, saving and loading again.
  SetRoot("Password", "p;PWD=x'");  // a plain stored password is read as it is
  auto sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetQueuingPage()));
  Q& page = sheet->GetQueuingPage();
  auto text = [&page](int id) { return FindControl<QLineEdit>(&page, id)->text().toStdString(); };
  EXPECT_TRUE(FindControl<QRadioButton>(&page, Q::kIdDatabase)->isChecked());
  EXPECT_EQ(text(Q::kIdDsn), "VelumoQueue");
  EXPECT_EQ(text(Q::kIdUsername), "velumo");
  EXPECT_EQ(text(Q::kIdPassword), "p;PWD=x'");
  EXPECT_EQ(FindControl<QLineEdit>(&page, Q::kIdPassword)->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(FindControl<QLineEdit>(&page, Q::kIdDsn)->isEnabled());
  Screenshot(sheet.get(), "queuing-page");

  // Database storage on a source that cannot be reached: the page keeps the focus.
  EXPECT_FALSE(sheet->SetActivePage(&sheet->GetStatusPage()));
  // The refusal gives both ways out, and the test takes the second one further down.
  ASSERT_EQ(BoxTexts(), (std::vector<std::string>{
                            "Unable to connect to Data Source.\n\nPlease correct the problem or "
                            "select 'Store messages in Memory'"}));
  m_boxes.boxes.clear();
  FindControl<QPushButton>(&page, Q::kIdTest)->click();
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  // The failure's wording depends on the database driver installed, so only the success text is
  // ruled out.
  EXPECT_NE(m_boxes.boxes[0].text, "Connected OK");

  // Memory storage: the database controls go grey, the values are kept; the password is
  // stored protected.
  FindControl<QRadioButton>(&page, Q::kIdMemory)->click();
  EXPECT_FALSE(FindControl<QLineEdit>(&page, Q::kIdDsn)->isEnabled());
  // Disabled but not emptied: the apply below still writes the data source, user name and
  // password.
  EXPECT_FALSE(FindControl<QLineEdit>(&page, Q::kIdPassword)->isEnabled());
  ASSERT_TRUE(sheet->PressApply());
  // Both flags are written together. The incoming one was 1 at the start, and leaving it would
  // mean database storage again at the next load.
  EXPECT_EQ(Root("OutgoingQueueEnabled"), "0");
  EXPECT_EQ(Root("IncomingQueueEnabled"), "0");
  EXPECT_EQ(Root("DSN"), "VelumoQueue");
  EXPECT_EQ(Root("Username"), "velumo");
  // A find result of 0 would mean that the stored text still begins with the plain password.
  EXPECT_NE(Root("Password").find("p;PWD"), 0u);
  EXPECT_NE(Root("Password"), "<missing>");
  std::string error;
  CConfigReg reader(error);
  reader.OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath);
  // Reading it back through the configuration reader shows that the protected form can be undone
  // and gives the same text, special characters included.
  EXPECT_EQ(reader.GetProtectedParameter(reader.GetKey(), "Password", false, "", false),
            "p;PWD=x'");

  // A new sheet shows what was saved.
  sheet.reset();
  // The old sheet is destroyed first, so these values can come only from what was stored.
  sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetQueuingPage()));
  EXPECT_TRUE(FindControl<QRadioButton>(&sheet->GetQueuingPage(), Q::kIdMemory)->isChecked());
  // The first load read a plain password, this one the protected form; the field shows the same
  // text for both.
  EXPECT_EQ(FindControl<QLineEdit>(&sheet->GetQueuingPage(), Q::kIdPassword)->text().toStdString(),
            "p;PWD=x'");
}

}  // namespace
}  // namespace console::testing
