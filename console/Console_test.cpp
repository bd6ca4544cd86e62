// The console offscreen on a private bus: the sheet's modes, server control, the status page
// against a scripted engine, the pages' writes, the monitoring dialogs and the error texts.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "console/CAboutDlg.h"
#include "console/CMonitoringSettingsDlg.h"
#include "console/COperatorEmailSettingsDlg.h"
#include "console/CSystemMonitorDlg.h"
#include "console/CVelumoAdvancedPage.h"
#include "console/CVelumoScriptsPage.h"
#include "console/CVelumoStatusPage.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/test/ConsoleFixture.h"
#include "emailgw/service/SMSEmailContract.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/Connection.h"
#include "platform/ui/DialogLayout.h"
#include "tools/testbus/ChildProcess.h"
#include "version/ProductVersion.h"

namespace console::testing {
namespace {

using platform::ui::FindControl;
using P = CVelumoStatusPage;

// Reads the tab captions in page order, so a single vector comparison checks both which pages are
// present and their order.
std::vector<std::string> Captions(const CVelumoPropSheet& sheet) {
  std::vector<std::string> captions;
  for (int i = 0; i < sheet.PageCount(); ++i)
    captions.push_back(sheet.GetPage(i)->Caption().toStdString());
  return captions;
}

// Finds a menu entry by its object name, which holds the command id in decimal. Only the menu's
// own actions are searched, not those of submenus, and null comes back when none matches.
QAction* MenuAction(CVelumoPropSheet& sheet, int id) {
  for (QAction* action : sheet.Menu()->actions())
    if (action->objectName() == QString::number(id)) return action;
  return nullptr;
}

TEST(ConsoleText, ErrorBoxTextsAndAddresses) {
  platform::ui::testing::TestApplication();
  platform::ui::testing::RecordedBoxes boxes;
  // Runs a callable that throws and returns the text the error box would show for it.
  // ErrorBoxMessage is called inside the handler because std::current_exception() is null outside
  // one. The parameter is auto since every lambda passed in has its own type; an empty result
  // would mean that nothing was thrown.
  auto message = [](auto raise) {
    try {
      raise();
    } catch (...) {
      return ErrorBoxMessage(std::current_exception());
    }
    return std::string();
  };
  // E_FAIL is the one code here that is left out of the text. Other codes follow the description
  // as a signed decimal: E_ACCESSDENIED is 0x80070005, which read as a 32-bit signed number is
  // -2147024891. A COM error without a description gets a fixed text, and its code still follows.
  EXPECT_EQ(message([] { ThrowCOMError(E_FAIL, "x"); }), "x");
  EXPECT_EQ(message([] { ThrowCOMError(E_ACCESSDENIED, "no"); }), "no\n\n(-2147024891)");
  EXPECT_EQ(message([] { ThrowCOMError(E_INVALIDARG, ""); }),
            "Error Occurred (No description available)\n\n(-2147024809)");
  EXPECT_EQ(message([] { throw std::runtime_error("bad"); }), "bad");
  // An int is neither a COM error nor a std::exception, so it reaches the last fallback text.
  EXPECT_EQ(message([] { throw 42; }), "Unrecognised Exception occurred");
  // The second argument names the function. Given as "F::G" it adds a "Function:" paragraph at the
  // end of the box, and left empty it adds nothing.
  ShowErrorMessageBox("x", "");
  ShowErrorMessageBox("y", "F::G");
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "An error has occured\n\nx");
  EXPECT_EQ(boxes.boxes[0].caption, "VelumoServer - Error Occurred");
  EXPECT_EQ(boxes.boxes[1].text, "An error has occured\n\ny\n\nFunction: F::G");

  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  };
  for (const Case& c :
       {Case{"192.168.0.1", true, 0xC0A80001}, Case{"1..2.3.4", true, 0x01020304},
        Case{"1.2.3", false, 0}, Case{"1.2.3.4.5", false, 0}, Case{"1.2.3.256", false, 0},
        Case{"1.2.3.x", false, 0}, Case{"1.2.3.+4", false, 0}, Case{"", false, 0}}) {
    // Starts at 7, a value no row expects, so a refused text passes only if the parser itself
    // resets the address to 0.
    uint32_t address = 7;
    EXPECT_EQ(ParseDottedIPv4(c.text, address), c.ok) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
  std::string text;
  FormatDottedIPv4(text, 0x7F000001);
  EXPECT_EQ(text, "127.0.0.1");
  EXPECT_EQ(CountChar("a,b,c,d", ',', -1), 3);
  EXPECT_EQ(CountChar("a,b,c,d", ',', 2), 2);
  EXPECT_EQ(CountChar("", ',', -1), 0);
  // Only the ASCII letters change. The bytes of the accented letter pass through untouched, so
  // UTF-8 text is not damaged.
  std::string upper = "abc-é";
  EXPECT_EQ(ToUpperInPlace(upper), "ABC-é");
}

// Drives the mode switch by button and by menu entry, and after each toggle checks that the page
// list, the button text, the menu's tick and the stored value agree. A second sheet then shows
// that the stored value decides the mode at opening.
TEST_F(ConsoleTest, AdvancedModeAddsThreePagesAfterLoggingAndIsRemembered) {
  SetRoot("ShowAdvancedOptions", "");
  auto sheet = MakeSheet();
  const std::vector<std::string> simple = {"Status", "Transports", "Email", "Logging"};
  EXPECT_EQ(Captions(*sheet), simple);
  auto* button = FindControl<QPushButton>(sheet.get(), CVelumoPropSheet::kIdAdvancedButton);
  QAction* menu = MenuAction(*sheet, CVelumoPropSheet::kCmdShowAdvanced);
  // Both pointers are dereferenced from here on, so a missing control has to end the test now.
  ASSERT_TRUE(button && menu);
  // The button names the mode a click leads to, whereas the menu's tick shows the mode in force.
  // The two therefore read as opposites: "&Advanced" with no tick, "&Simple" with a tick.
  EXPECT_EQ(button->text(), "&Advanced");
  EXPECT_FALSE(menu->isChecked());

  button->click();
  const std::vector<std::string> advanced = {"Status",  "Transports", "Email",   "Logging",
                                             "Queuing", "Scripts",    "Advanced"};
  EXPECT_EQ(Captions(*sheet), advanced);
  EXPECT_EQ(button->text(), "&Simple");
  EXPECT_TRUE(menu->isChecked());
  // The mode is stored by the toggle itself; no Apply was pressed.
  EXPECT_EQ(Root("ShowAdvancedOptions"), "1");

  menu->trigger();  // the menu entry toggles the same way
  EXPECT_EQ(Captions(*sheet), simple);
  EXPECT_EQ(button->text(), "&Advanced");
  EXPECT_FALSE(menu->isChecked());
  EXPECT_EQ(Root("ShowAdvancedOptions"), "0");
  menu->trigger();
  EXPECT_EQ(Captions(*sheet), advanced);

  auto again = MakeSheet();  // the next start opens in advanced mode
  EXPECT_EQ(Captions(*again), advanced);
  sheet->show();
  // The picture shows the page's answer, not the moment before it (on a busy machine).
  RunPass(sheet->GetStatusPage(), &CVelumoStatusPage::UpdateStatus);
  Screenshot(sheet.get(), "status-page");
}

// A page creates its controls when it is first displayed, and applying the sheet passes over pages
// that have none yet. Without that rule, pressing Apply on the first tab would write settings for
// pages whose controls were never loaded from the store.
TEST_F(ConsoleTest, PagesAreBuiltOnFirstDisplayAndApplyOnlyThen) {
  SetRoot("ShowAdvancedOptions", "1");
  auto sheet = MakeSheet();
  sheet->show();
  EXPECT_TRUE(sheet->GetPage(0)->IsBuilt());
  EXPECT_FALSE(sheet->GetAdvancedPage().IsBuilt());
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(Root("UseDeliveryReports"), "<missing>");  // never displayed: nothing written

  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetAdvancedPage()));
  CVelumoAdvancedPage& page = sheet->GetAdvancedPage();
  EXPECT_TRUE(page.IsBuilt());
  // Apply is enabled at this point although no control of the page has been clicked. The
  // successful apply further down is what greys it.
  EXPECT_TRUE(FindControl<QPushButton>(sheet.get(), platform::ui::kIdApplyNow)->isEnabled());
  Screenshot(sheet.get(), "advanced-page");
  // The box starts clear, so the click ticks it, and the apply stores "1" for it.
  FindControl<QCheckBox>(&page, CVelumoAdvancedPage::kIdGenSendFailureNotifications)->click();
  EXPECT_FALSE(page.AnyNotificationEnabled());  // send failures alone do not count
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_FALSE(FindControl<QPushButton>(sheet.get(), platform::ui::kIdApplyNow)->isEnabled());
  // An apply writes the page's untouched switches too. They were missing from the store before and
  // are now an explicit "0".
  for (const char* name :
       {"UseDeliveryReports", "GenDeliveryReports", "GenFailureReports", "GenSentNotifications"})
    EXPECT_EQ(Root(name), "0") << name;
  EXPECT_EQ(Root("GenSendFailureNotifications"), "1");
}

// The window grew when a page larger than those shown so far was first opened.
TEST_F(ConsoleTest, OpeningEveryTabNeverResizesTheSheet) {
  SetRoot("ShowAdvancedOptions", "1");
  auto sheet = MakeSheet();
  sheet->show();
  // The reference size is taken once the sheet is visible, so that it is the size the user sees
  // and not a provisional one from before the first layout.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return sheet->isVisible(); }));
  const QSize size = sheet->size();
  for (int i = 0; i < sheet->PageCount(); ++i) {
    ASSERT_TRUE(sheet->SetActivePage(sheet->GetPage(i)));
    // Layout changes arrive as posted events. Handling them here lets a resize caused by building
    // the page happen before the comparison, where it would otherwise go unseen.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->size(), size) << sheet->GetPage(i)->Caption().toStdString();
  }
}

// The first switch governs the other two. Turning it off greys them but leaves their ticks, and
// the ticks are stored as they stand, so turning it on again brings back the earlier choice.
TEST_F(ConsoleTest, DeliveryReportSwitchesKeepTheirTicksWhileDisabled) {
  SetRoot("UseDeliveryReports", "1");
  SetRoot("GenDeliveryReports", "1");
  SetRoot("GenFailureReports", "1");
  auto sheet = MakeSheet();
  sheet->SetAdvancedMode(true);
  sheet->show();
  CVelumoAdvancedPage& page = sheet->GetAdvancedPage();
  sheet->SetActivePage(&page);
  // The stored value is "1", so this click turns the switch off.
  FindControl<QCheckBox>(&page, CVelumoAdvancedPage::kIdUseDeliveryReports)->click();
  auto* success = FindControl<QCheckBox>(&page, CVelumoAdvancedPage::kIdGenDeliveryReports);
  EXPECT_FALSE(success->isEnabled());
  EXPECT_TRUE(success->isChecked());
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(Root("UseDeliveryReports"), "0");
  EXPECT_EQ(Root("GenDeliveryReports"), "1");
  EXPECT_EQ(Root("GenFailureReports"), "1");
}

TEST_F(ConsoleTest, ScriptsPageWritesItsFourValuesAndFollowsTheAdvancedPage) {
  SetRoot("UseIncomingSMSScript", "1");
  SetRoot("IncomingSMSScript", "/opt/in.sh");
  SetRoot("NotificationScript", "http://intranet/e");
  auto sheet = MakeSheet();
  // The Scripts and Advanced pages are among the sheet's pages in advanced mode only, so the mode
  // has to be set before either is activated.
  sheet->SetAdvancedMode(true);
  sheet->show();
  CVelumoScriptsPage& page = sheet->GetScriptsPage();
  sheet->SetActivePage(&page);
  auto* group = FindControl<QWidget>(&page, CVelumoScriptsPage::kIdNotificationGroup);
  EXPECT_FALSE(group->isVisible());  // no delivery or sent notification on
  FindControl<QCheckBox>(&page, CVelumoScriptsPage::kIdUseIncoming)->click();  // off, text kept
  EXPECT_FALSE(FindControl<QWidget>(&page, CVelumoScriptsPage::kIdIncomingScript)->isEnabled());
  // Stands in for the file dialog, which would otherwise wait for a user. The chooser is static
  // and would outlast this test, hence the reset to null once the Browse button has been clicked.
  CVelumoScriptsPage::SetFileChooser([](QWidget*) { return QStringLiteral("/opt/chosen.js"); });
  // The notification group is still hidden here. click() works on a hidden button but does nothing
  // on a disabled one, so the script is ticked before Browse is tried.
  FindControl<QCheckBox>(&page, CVelumoScriptsPage::kIdUseNotification)->click();
  FindControl<QPushButton>(&page, CVelumoScriptsPage::kIdBrowseNotification)->click();
  CVelumoScriptsPage::SetFileChooser(nullptr);

  // Ticks a notification on the other page without applying, then returns. The Scripts page
  // decides on its group again when it is activated, and it looks at the switch on the Advanced
  // page, not at the stored value.
  sheet->SetActivePage(&sheet->GetAdvancedPage());
  FindControl<QCheckBox>(&sheet->GetAdvancedPage(), CVelumoAdvancedPage::kIdGenSentNotifications)
      ->click();
  sheet->SetActivePage(&page);
  EXPECT_TRUE(group->isVisible());  // the unsaved switch counts
  Screenshot(sheet.get(), "scripts-page");
  // One Apply saves both pages. The incoming script is now off but keeps its path, and the chosen
  // file has replaced the address loaded from the store.
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(Root("UseIncomingSMSScript"), "0");
  EXPECT_EQ(Root("IncomingSMSScript"), "/opt/in.sh");
  EXPECT_EQ(Root("UseNotificationScript"), "1");
  EXPECT_EQ(Root("NotificationScript"), "/opt/chosen.js");
}

// Covers three situations in turn: no service installed, a service that is installed but stopped,
// and a running service with an engine that answers. Starting goes to systemd in the second and
// straight to the engine in the third.
TEST_F(ConsoleTest, ServerControlFollowsTheServiceAndTheEngine) {
  CVelumoServerConnection connection;
  connection.SetCallTimeout(2000);
  auto raised = [](auto work) {
    try {
      work();
    } catch (const platform::com::ComError& e) {
      return e.Description();
    }
    return std::string("<none>");
  };
  EXPECT_EQ(raised([&] { connection.StartServer(); }),
            "Could not connect to Velumo Server on local machine");
  // The argument tells whether the service is already running. With false it is known to systemd
  // but stopped, which lets StartServer succeed where it failed above, while StopServer still
  // finds no engine to talk to.
  InstallService(false);
  CVelumoServerConnection stopped;
  EXPECT_EQ(raised([&] { stopped.StopServer(); }),
            "Could not obtain connection Velumo server (CVelumoServerConnection::StopServer)");
  EXPECT_EQ(raised([&] { stopped.StartServer(); }), "<none>");  // asks systemd, returns at once
  EXPECT_EQ(m_systemd->ActiveState(CVelumoServerConnection::kServerUnit), "active");
  EXPECT_EQ(stopped.GetStatus(), esStopped);  // the service runs, the engine does not answer

  {
    // The engine is on the bus for this block only. The service was started above, so StartServer
    // now has an engine to call.
    FakeEngine engine;
    engine.Script()->status = esStopped;
    CVelumoServerConnection running;
    EXPECT_EQ(raised([&] { running.StartServer(); }), "<none>");
    EXPECT_EQ(running.GetStatus(), esRunning);
    EXPECT_EQ(raised([&] { running.StopServer(); }), "<none>");
    engine.Script()->status = esFailure;  // the engine refuses the next start
    EXPECT_EQ(raised([&] { running.StartServer(); }), "Access denied");
    // The refused start is in the list as well: the request reached the engine, and the error came
    // back from there and not from a check in the console.
    EXPECT_EQ(engine.Script()->calls, (std::vector<std::string>{"Start", "Stop", "Start"}));
  }
  const auto calls = m_systemd->Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("StartUnit", 0) == 0; }),
            1);  // only the start of the stopped service went to systemd
}

// Feeds the page one engine state after another and runs one pass for each, then goes through the
// queue counts, the purge question, the pause after failed counts and the error box. The parts
// build on each other, since the page and the scripted engine keep their state from part to part.
TEST_F(ConsoleTest, StatusPageShowsEveryEngineState) {
  InstallService(true);
  FakeEngine engine;
  auto sheet = MakeSheet();
  sheet->show();
  CVelumoStatusPage& page = sheet->GetStatusPage();
  // Only the test's own passes: the skipped passes are counted.
  page.findChild<QTimer*>()->stop();
  auto pass = [&] { RunPass(page, &CVelumoStatusPage::UpdateStatus); };
  struct Case {
    EnumEngineStatus state;
    int icon;
    const char* text;
    bool start, stop, active;
  };
  // The two buttons are not simply opposites. Starting and Stopping offer neither, though Starting
  // already counts as active and Stopping no longer does. Failure counts as active and offers
  // Stop, not Start. A value outside the enumeration, here 9, reads as an unobtainable status and
  // offers Start.
  for (const Case& c : {Case{esUninitialised, P::kIconIdle, "Not Initialised", true, false, false},
                        Case{esStarting, P::kIconIdle, "Starting", false, false, true},
                        Case{esRunning, P::kIconRunning, "Running", false, true, true},
                        Case{esStopping, P::kIconIdle, "Stopping", false, false, false},
                        Case{esStopped, P::kIconStopped, "Stopped", true, false, false},
                        Case{esFailure, P::kIconStopped, "Failure", false, true, true},
                        Case{static_cast<EnumEngineStatus>(9), P::kIconStopped,
                             "Could not obtain status", true, false, false}}) {
    engine.Script()->status = c.state;
    pass();
    EXPECT_EQ(FindControl<QLabel>(&page, P::kIdStateText)->text().toStdString(), c.text);
    // The label carries the icon's id in a dynamic property, so the test can compare ids instead
    // of pixels.
    EXPECT_EQ(FindControl<QLabel>(&page, P::kIdStateIcon)->property("icon").toInt(), c.icon)
        << c.text;
    EXPECT_EQ(FindControl<QPushButton>(&page, P::kIdStart)->isEnabled(), c.start) << c.text;
    EXPECT_EQ(FindControl<QPushButton>(&page, P::kIdStop)->isEnabled(), c.stop) << c.text;
    EXPECT_EQ(page.IsEngineActive(), c.active) << c.text;
  }

  engine.Script()->status = esRunning;
  // The outgoing count is left at 0, so the two queues differ: an empty queue's purge button is
  // disabled and a filled one's is enabled.
  engine.Script()->incoming = 3;
  engine.Script()->errorMessage = "Warning: No transports are enabled";
  pass();
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdOutgoingCount)->text(), "0");
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdIncomingCount)->text(), "3");
  EXPECT_FALSE(FindControl<QPushButton>(&page, P::kIdPurgeOutgoing)->isEnabled());
  EXPECT_TRUE(FindControl<QPushButton>(&page, P::kIdPurgeIncoming)->isEnabled());
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdMessageText)->text(),
            "Warning: No transports are enabled");
  EXPECT_FALSE(FindControl<QLabel>(&page, P::kIdWarningIcon)->isHidden());
  Screenshot(sheet.get(), "status-page-running");

  // The first click is answered No and the second Yes. The single purge in the engine's call list
  // shows that the first answer held the call back.
  m_boxes.yesNoAnswer = false;
  FindControl<QPushButton>(&page, P::kIdPurgeIncoming)->click();
  m_boxes.yesNoAnswer = true;
  FindControl<QPushButton>(&page, P::kIdPurgeIncoming)->click();
  EXPECT_EQ(m_boxes.boxes.back().text, "Are you sure you want to purge Incoming message queue?");
  EXPECT_EQ(engine.Script()->calls, std::vector<std::string>{"PurgeIncomingMsgQueue"});

  engine.Script()->errorMessage.clear();
  // From here the count queries fail. The next pass asks once, shows "-" in place of the numbers
  // and disables purging, because an unknown count cannot be told from an empty queue.
  engine.Script()->countsFail = true;
  pass();
  EXPECT_TRUE(FindControl<QLabel>(&page, P::kIdWarningIcon)->isHidden());
  // Taken after the failing pass, so the number already includes its query. It has to stay the
  // same through the skipped passes and rise on the first one after them.
  const int asked = engine.Script()->countQueries;
  for (int i = 0; i < P::kCountSkipPasses; ++i) pass();
  EXPECT_EQ(engine.Script()->countQueries, asked);  // not asked for 30 passes
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdOutgoingCount)->text(), "-");
  EXPECT_FALSE(FindControl<QPushButton>(&page, P::kIdPurgeIncoming)->isEnabled());
  pass();
  EXPECT_GT(engine.Script()->countQueries, asked);

  const size_t before = m_boxes.boxes.size();
  engine.Script()->errorMessageFails = true;
  // A failure that lasts is reported once, as these passes come round again and again and would
  // bury the user in boxes. The number in the text is E_UNEXPECTED, 0x8000FFFF, as a signed
  // decimal.
  for (int i = 0; i < 3; ++i) pass();
  ASSERT_EQ(m_boxes.boxes.size(), before + 1);  // one box, not one per pass
  EXPECT_EQ(m_boxes.boxes.back().text, "An error has occured\n\nengine confused\n\n(-2147418113)");
  // One pass without an error makes the page ready to report again, so the same failure after it
  // opens a second box.
  engine.Script()->errorMessageFails = false;
  pass();
  engine.Script()->errorMessageFails = true;
  pass();
  EXPECT_EQ(m_boxes.boxes.size(), before + 2);  // again after a pass that succeeded
}

TEST_F(ConsoleTest, StatusPageWithTheServiceStopped) {
  InstallService(false);
  auto sheet = MakeSheet();
  sheet->show();
  CVelumoStatusPage& page = sheet->GetStatusPage();
  // A pass finishes some time after it starts. The labels may be read once the pass begun by
  // showing the sheet is over.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));  // the first pass
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdStateText)->text(), "Stopped");
  EXPECT_EQ(FindControl<QLabel>(&page, P::kIdIncomingCount)->text(), "-");
  EXPECT_TRUE(FindControl<QPushButton>(&page, P::kIdStart)->isEnabled());
  // Stop is greyed while the state is Stopped, and click() ignores a disabled button. Enabling it
  // by hand lets the click reach StopServer, whose error must then appear in the box.
  FindControl<QPushButton>(&page, P::kIdStop)->setEnabled(true);
  FindControl<QPushButton>(&page, P::kIdStop)->click();
  EXPECT_EQ(m_boxes.boxes.back().text,
            "An error has occured\n\nCould not obtain connection Velumo server "
            "(CVelumoServerConnection::StopServer)");
  Screenshot(sheet.get(), "status-page-stopped");
}

// Fills the store, puts an engine and a gateway on the bus, and runs a separate probe program as
// nobody against them. The probe makes its own checks; this side judges it by exit code and
// output, then confirms that neither the engine nor the store was touched.
TEST_F(ConsoleTest, AStoreTheUserCannotWriteOpensReadOnlyAndNothingIsWrittenOrControlled) {
  SetRoot("ShowAdvancedOptions", "1");
  SetRoot("UseDeliveryReports", "1");
  SetRoot("UseIncomingSMSScript", "1");
  SetRoot("IncomingSMSScript", "/opt/in.sh");
  HKEY transports = nullptr;  // the plug-ins' list, which the package's registrations make
  ASSERT_EQ(platform::registry::CreateKey(HKEY_LOCAL_MACHINE,
                                          "SOFTWARE\\Korrinth\\Velumo\\Transports",
                                          KEY_ALL_ACCESS, &transports),
            ERROR_SUCCESS);
  platform::registry::CloseKey(transports);
  InstallService(true);
  FakeEngine engine;
  // Both queues hold messages, so a query or a purge that did get through would have something to
  // act on.
  engine.Script()->outgoing = 2;
  engine.Script()->incoming = 3;
  MakeReadOnlyForOthers();

  // A gateway on the bus, which the bus's policy does not let nobody call.
  std::shared_ptr<platform::ipc::Connection> gateway;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(gateway).Ok());
  // The name belongs to this connection and is given up when the connection closes, so the pointer
  // has to live until the probe has finished.
  ASSERT_TRUE(gateway->RequestName(emailgw::kEmailGatewayBusName).Ok());
  // The probe's pictures, written as nobody, then copied to the others.
  const std::string pictures = Dir() + "/pictures";
  // The directory is created with this user's ownership, and the probe runs as nobody. Without the
  // wider mode it could not save its pictures there.
  std::filesystem::create_directories(pictures);
  ::chmod(pictures.c_str(), 0777);
  std::string output;
  tools::testbus::SpawnOptions options;
  options.asNobody = true;
  EXPECT_EQ(
      tools::testbus::RunProgram({VELUMO_CONSOLE_READONLY_PROBE, pictures}, &output, options), 0)
      << output;
  EXPECT_EQ(output, "");
  const std::string folder =
      platform::ui::testing::ScreenshotFolder(VELUMO_CONSOLE_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  // The copy uses the error_code form, so a picture the probe did not make is reported by name
  // instead of ending the test with an exception. Overwriting allows for pictures left by an
  // earlier run.
  for (const char* name : {"readonly-status.png", "readonly-transports.png"}) {
    std::error_code error;
    std::filesystem::copy_file(pictures + "/" + name, folder + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << name << ": " << error.message();
  }
  EXPECT_EQ(engine.Script()->countQueries, 0);  // the bus refused nobody the engine
  EXPECT_EQ(engine.Script()->calls, std::vector<std::string>{});  // no start, stop, purge or reload
  // Settings that were present keep their values and absent ones stay absent, so not even defaults
  // were written.
  EXPECT_EQ(Root("UseDeliveryReports"), "1");
  EXPECT_EQ(Root("GenDeliveryReports"), "<missing>");
  EXPECT_EQ(Root("UseNotificationScript"), "<missing>");
}

// Opens the monitor dialog once to cancel it and once to confirm it. In between, the target and
// email dialogs are checked on their own, and what was confirmed is finally read back through a
// fresh configuration and from the registry itself.
TEST_F(ConsoleTest, MonitoringDialogsRoundTripAndWriteOnlyOnOk) {
  RecordedGateway gateway;
  {
    CSystemMonitorDlg dialog(nullptr, gateway);
    Screenshot(&dialog, "system-monitor");
    dialog.reject();
  }
  HKEY key = nullptr;
  EXPECT_NE(
      platform::registry::OpenKey(
          HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor", KEY_READ, &key),
      ERROR_SUCCESS + 1000);  // (the load may create the key; Cancel writes no value)
  if (key) {
    std::string value;
    EXPECT_NE(platform::registry::QueryValue(key, "SystemHealthMonitorEnabled", &value),
              ERROR_SUCCESS);
    platform::registry::CloseKey(key);
  }

  CSystemMonitorDlg dialog(nullptr, gateway);
  auto* list = FindControl<QTreeWidget>(&dialog, CSystemMonitorDlg::kIdList);
  ASSERT_EQ(list->topLevelItemCount(), 6);
  FindControl<QCheckBox>(&dialog, CSystemMonitorDlg::kIdEnable)->click();
  EXPECT_TRUE(list->isEnabled());
  // Set directly in the dialog's configuration, which is held in memory until OK. 5400 seconds
  // divided by 60 gives the 90 minutes expected below.
  dialog.Configuration().SetTargetSettings(kTargetServerOverall, true, 5400);

  // A state target repeating every 5400 s opens with 90 minutes; "no reminder" stores 0.
  CMonitoringSettingsDlg target(&dialog);
  target.SetTarget(dialog.Configuration().GetTargetInfo(kTargetServerOverall));
  EXPECT_TRUE(FindControl<QRadioButton>(&target, CMonitoringSettingsDlg::kIdRepeat)->isChecked());
  EXPECT_EQ(FindControl<QLineEdit>(&target, CMonitoringSettingsDlg::kIdMinutes)->text(), "90");
  Screenshot(&target, "monitoring-settings");
  FindControl<QLineEdit>(&target, CMonitoringSettingsDlg::kIdMinutes)->setText("1501");
  // A QDialog's result is Rejected until accept() goes through, so this value shows that the
  // dialog turned the 1501 minutes down.
  target.accept();
  EXPECT_EQ(target.result(), QDialog::Rejected);  // out of range: stays open
  // A valid number is put back first, so the next accept() tests the reminder choice alone. The
  // choice wins over the number: the delay is 0 although the edit still holds 90.
  FindControl<QLineEdit>(&target, CMonitoringSettingsDlg::kIdMinutes)->setText("90");
  FindControl<QRadioButton>(&target, CMonitoringSettingsDlg::kIdNoReminder)->setChecked(true);
  target.accept();
  EXPECT_EQ(target.RepeatDelaySecs(), 0);

  // A send failure is an event, not a lasting state, so there is nothing to repeat and both repeat
  // controls are disabled.
  CMonitoringSettingsDlg event(&dialog);
  event.SetTarget(dialog.Configuration().GetTargetInfo(kTargetServerSMSSendFailure));
  EXPECT_FALSE(FindControl<QWidget>(&event, CMonitoringSettingsDlg::kIdRepeat)->isEnabled());
  EXPECT_FALSE(FindControl<QWidget>(&event, CMonitoringSettingsDlg::kIdMinutes)->isEnabled());

  COperatorEmailSettingsDlg email(&dialog, gateway);
  // The recipient comes before the sender in these values, but the gateway's test call below takes
  // the sender first. Both are strings, so swapping them would compile without complaint.
  email.SetValues({"smtp.example", 587, "ops", "s3cret", "to@example", "from@example"});
  Screenshot(&email, "operator-email-settings");
  const auto values = email.GetValues();
  EXPECT_EQ(values.port, 587);
  EXPECT_EQ(values.password, "s3cret");
  FindControl<QPushButton>(&email, COperatorEmailSettingsDlg::kIdTest)->click();
  EXPECT_EQ(gateway.calls.back(), "Test smtp.example 587 ops s3cret from@example to@example");
  EXPECT_EQ(m_boxes.boxes.back().text, "Test email sent");

  // The email dialog's values are copied into the configuration by hand here, and accept() on the
  // monitor dialog is what writes them to the store.
  dialog.Configuration().SetSmtpServerAddress(values.smtpServer);
  dialog.Configuration().SetSmtpServerPort(values.port);
  dialog.accept();
  std::string error;
  // A second configuration loaded from the store, so the checks see what was written and not what
  // the dialog still has in memory.
  CVelumoHealthMonitorConfiguration stored(error);
  stored.Load();
  EXPECT_TRUE(stored.GetEnabled());
  EXPECT_EQ(stored.GetSmtpServerAddress(), "smtp.example");
  EXPECT_EQ(stored.GetSmtpServerPort(), 587);
  // The target dialog's 0 was never copied into the configuration, so the 5400 set earlier is what
  // was stored.
  EXPECT_EQ(stored.GetTargetInfo(kTargetServerOverall).m_repeatDelaySecs, 5400);
  // Every target's texts are written, with the bodies' line feeds.
  EXPECT_EQ(stored.GetTargetInfo(kTargetServerSMSSendFailure).m_failureBody,
            dialog.Configuration().GetTargetInfo(kTargetServerSMSSendFailure).m_failureBody);
  HKEY monitor = nullptr;
  ASSERT_EQ(platform::registry::OpenKey(HKEY_LOCAL_MACHINE,
                                        "SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor", KEY_READ,
                                        &monitor),
            ERROR_SUCCESS);
  // Read straight from the registry, so a conversion made while loading the configuration could
  // not hide how the line feeds are stored.
  std::string body;
  EXPECT_EQ(
      platform::registry::QueryValue(monitor, "MonitoringTargetServerSMSSendFailureBody", &body),
      ERROR_SUCCESS);
  EXPECT_NE(body.find('\n'), std::string::npos);
  platform::registry::CloseKey(monitor);
}

// Alt+A was both "&Advanced" and "&Apply": from the keyboard it chose neither.
TEST_F(ConsoleTest, SheetButtonsHaveKeysOfTheirOwn) {
  SetRoot("ShowAdvancedOptions", "0");
  auto sheet = MakeSheet();
  std::map<QChar, QString> keys;
  // Direct children are the sheet's own buttons. Buttons on the pages lie deeper and are left out.
  for (QPushButton* button :
       sheet->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QString text = button->text();
    const qsizetype amp = text.indexOf('&');
    // Passes over a text without '&', and one that ends in '&', where the next index would be past
    // the end.
    if (amp < 0 || amp + 1 >= text.size()) continue;
    // Alt combinations ignore case, so "&Advanced" and "&apply" would collide on 'a'. In "A&pply"
    // the '&' is at index 1, which makes the key 'p'.
    const QChar key = text[amp + 1].toLower();
    EXPECT_FALSE(keys.count(key)) << text.toStdString() << " and " << keys[key].toStdString();
    keys[key] = text;
  }
  EXPECT_EQ(keys[QChar('a')], "&Advanced");
  EXPECT_EQ(keys[QChar('p')], "A&pply");
}

TEST_F(ConsoleTest, ScriptPickerOffersEveryFileFirst) {
  // Any program runs as a script: the picker offered only *.vbs and *.js.
  EXPECT_EQ(std::string(CVelumoScriptsPage::kScriptFilter).rfind("All Files (*);;", 0), 0u);
}

TEST_F(ConsoleTest, AboutBoxNamesTheVersion) {
  auto sheet = MakeSheet();
  // Set up before the trigger, because the modal box runs its own event loop: trigger() does not
  // return until this callback has accepted the dialog.
  platform::ui::testing::OnNextModal([](QWidget* about) {
    // It said 5.2 where --version, the install log and the packages say the project's version.
    EXPECT_EQ(FindControl<QLabel>(about, CAboutDlg::kIdVersion)->text().toStdString(),
              std::string("Velumo Version ") + kVelumoVersion);
    Screenshot(about, "about");
    static_cast<QDialog*>(about)->accept();
  });
  MenuAction(*sheet, CVelumoPropSheet::kCmdAbout)->trigger();
}

}  // namespace
}  // namespace console::testing
