// The setup wizard offscreen on a private bus: the page flow, the model's load and apply on the
// handset slots, the pages, and screenshots of every page into docs/wizard.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "console/CAboutDlg.h"
#include "engine/client/SMSEngineContract.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "platform/service/UnitFile.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"
#include "platform/ui/WindowHandles.h"
#include "plugins/at/ATPluginInfo.h"
#include "plugins/common/PluginLoader.h"
#include "tools/testbus/FakeServiceManager.h"
#include "version/ProductVersion.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardErrors.h"
#include "wizard/WizardPictures.h"
#include "wizard/test/FakeEngine.h"
#include "wizard/test/OwnPass.h"
#include "wizard/test/WizardFixture.h"

namespace {

namespace reg = platform::registry;
using platform::ipc::Args;
using platform::ipc::MethodReply;
using platform::ui::CBitmapOptionButton;
using platform::ui::FindControl;
using platform::ui::WizardSheet;

using wizard_testing::FakeEngine;

// Adds to the shared fixture what these tests have in common: writing and reading the handset
// slots in the store, listing a sheet's pages, and recording message boxes so that none waits for
// a user.
class Wizard : public wizard_testing::WizardFixture {
 protected:
  // Creates or overwrites slot n. The values go in as text, the flags as "1" or "0", in the form
  // Slot reads back.
  static void SetSlot(int n, bool enabled, bool in, bool out, const std::string& transport) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(
                  HKEY_LOCAL_MACHINE,
                  std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\" + std::to_string(n),
                  KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, "Enabled", enabled ? "1" : "0"), ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, "Incoming", in ? "1" : "0"), ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, "Outgoing", out ? "1" : "0"), ERROR_SUCCESS);
    EXPECT_EQ(reg::SetValue(key, "Transport", transport), ERROR_SUCCESS);
    // The port is made from the slot number, so a later check can tell that a slot kept its own
    // port: slot 5 gets "COM5".
    EXPECT_EQ(reg::SetValue(key, "CommPort", "COM" + std::to_string(n)), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  // "Enabled Incoming Outgoing Transport CommPort" of a slot.
  static std::string Slot(int n) {
    // A slot without a key reads as "<missing>", which differs from a slot that is present but
    // switched off.
    HKEY key = nullptr;
    if (reg::OpenKey(
            HKEY_LOCAL_MACHINE,
            std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\" + std::to_string(n),
            KEY_READ, &key) != ERROR_SUCCESS)
      return "<missing>";
    std::string out;
    for (const char* name : {"Enabled", "Incoming", "Outgoing", "Transport", "CommPort"}) {
      std::string value;
      // A value that does not exist reads as "-", while an empty one adds nothing between its two
      // spaces. A cleared slot 2 therefore reads "0 0 0  COM2", with two spaces where the
      // transport would be.
      if (reg::QueryValue(key, name, &value) != ERROR_SUCCESS) value = "-";
      out += (out.empty() ? "" : " ") + value;
    }
    reg::CloseKey(key);
    return out;
  }
  // Gives the pages in flow order by object name, so that a failed comparison prints readable
  // names.
  static std::vector<std::string> Flow(const WizardSheet& sheet) {
    std::vector<std::string> names;
    for (int i = 0; i < sheet.PageCount(); ++i)
      names.push_back(sheet.GetPage(i)->objectName().toStdString());
    return names;
  }
  static void Screenshot(QWidget* window, const std::string& name) {
    platform::ui::testing::SaveScreenshotIn(window, VELUMO_WIZARD_SCREENSHOT_DIR, name);
  }
  // Records each box instead of opening it, and gives yesNoAnswer as the reply to a question.
  platform::ui::testing::RecordedBoxes m_boxes;
};

// One set of choices and the pages it must lead to; name identifies the case when it fails.
struct FlowCase {
  const char* name;
  bool send, receive;
  int sendTransport, receiveTransport;
  bool email;
  const char* protocol;
  std::vector<std::string> pages;
};

TEST_F(Wizard, PageFlowFollowsTheChoices) {
  // These four pages are in the flow for each combination of choices, even with neither direction
  // chosen.
  const std::vector<std::string> tail = {"dialling", "startup", "test", "email-options"};
  // Puts the fixed pages between the two varying parts: {"usage"} and {"complete"} give usage,
  // dialling, startup, test, email-options, complete. head is taken by value, so it can be
  // extended and returned.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> end) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.insert(head.end(), end.begin(), end.end());
    return head;
  };
  // The receive setup page appears when receiving needs a slot of its own or is the only
  // direction: 3 and 2 bring it in, 1 and 1 do not. The protocol is compared by case: "SMTP" leads
  // to the listener page, while "smtp" gets the POP3 page.
  const FlowCase cases[] = {
      {"send through a modem", true, false, 1, 0, false, "",
       with({"usage", "send-choice", "send-setup"}, {"complete"})},
      {"both through one modem", true, true, 1, 1, false, "",
       with({"usage", "send-choice", "send-setup", "receive-choice"}, {"complete"})},
      {"both through one phone", true, true, 2, 2, false, "",
       with({"usage", "send-choice", "send-setup", "receive-choice"}, {"complete"})},
      {"send HTTP, receive phone", true, true, 3, 2, false, "",
       with({"usage", "send-choice", "send-setup", "receive-choice", "receive-setup"},
            {"complete"})},
      {"receive only", false, true, 0, 1, false, "",
       with({"usage", "receive-choice", "receive-setup"}, {"complete"})},
      {"neither", false, false, 0, 0, false, "", with({"usage"}, {"complete"})},
      {"e-mail over POP3", true, false, 4, 0, true, "POP3",
       with({"usage", "send-choice", "send-setup"},
            {"email-connectivity", "pop3", "smtp-server", "complete"})},
      {"e-mail over smtp in lower case", true, false, 4, 0, true, "smtp",
       with({"usage", "send-choice", "send-setup"},
            {"email-connectivity", "pop3", "smtp-server", "complete"})},
      {"e-mail over SMTP", true, false, 4, 0, true, "SMTP",
       with({"usage", "send-choice", "send-setup"},
            {"email-connectivity", "smtp-listener", "smtp-server", "complete"})},
  };
  for (const FlowCase& c : cases) {
    // A new sheet for each case, so that no page of an earlier flow is left in it.
    CVelumoSetupWizardPropSheet sheet;
    WizardSettings& m = sheet.Model();
    // The choices replace whatever the sheet loaded from the store, and take effect on the flow
    // with RebuildPageFlow below.
    m.send = c.send;
    m.receive = c.receive;
    m.sendTransport = c.sendTransport;
    m.receiveTransport = c.receiveTransport;
    m.emailIntegration = c.email;
    m.emailConfiguration.SetOutgoingProtocol(c.protocol);
    sheet.RebuildPageFlow();
    EXPECT_EQ(Flow(sheet), c.pages) << c.name;
  }
}

// Follows the flow while the user goes back and forth: a changed choice replaces the pages behind
// the active one and leaves that one and those before it in place.
TEST_F(Wizard, StartsFromTheStoredSlotsAndRebuildsAfterTheActivePage) {
  InstallService(false);
  // An enabled slot 1 with both directions on is what makes the usage page come up with "both"
  // selected.
  SetSlot(1, true, true, true, "GSM Modem");
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.show();
  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_usage);
  // The first page has no page to go back to, so Next is the only button on.
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kNext);
  EXPECT_TRUE(
      FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kBoth)->IsSelected());
  Screenshot(&sheet, "usage");

  // Sending only: the receive pages go, the pages before them stay.
  FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kSendOnly)->click();
  ASSERT_TRUE(sheet.PressNext());
  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_sendChoice);
  // An index of -1 means that the page is not in the flow.
  EXPECT_EQ(sheet.GetPageIndex(&sheet.m_receiveChoice), -1);
  Screenshot(&sheet, "send-choice");

  // Back, both again: the receive choice page is added again and built anew.
  ASSERT_TRUE(sheet.PressBack());
  FindControl<CBitmapOptionButton>(&sheet.m_usage, CVelumoUsagePropPage::kBoth)->click();
  ASSERT_TRUE(sheet.PressNext());
  // Choosing the internet gateway for sending brings the receive setup page into the flow.
  FindControl<CBitmapOptionButton>(&sheet.m_sendChoice,
                                   CVelumoTransportSelectorPropPage::kInternetGateway)
      ->click();
  sheet.m_receiveChoice.setProperty("marker", 1);
  ASSERT_TRUE(sheet.PressNext());
  // The choice page writes its transport into the model when it is left; 3 is the internet
  // gateway.
  EXPECT_EQ(sheet.Model().sendTransport, 3);
  // Sending now uses 3 while receiving still has the stored 1. The two no longer share a slot, so
  // receiving needs its own settings form.
  EXPECT_NE(sheet.GetPageIndex(&sheet.m_receiveSetup), -1);
  EXPECT_FALSE(sheet.m_receiveChoice.IsBuilt()) << "removed pages lose their controls";
  // Entering the setup page may report that the transport's form could not be opened, which is
  // beside the point here; a first box about something else fails the test.
  EXPECT_TRUE(m_boxes.boxes.empty() ||
              m_boxes.boxes[0].text.find("Could not") != std::string::npos);
}

TEST_F(Wizard, CancelAsksFirst) {
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.show();
  // Answering No must leave the wizard open and make PressCancel return false.
  m_boxes.yesNoAnswer = false;
  EXPECT_FALSE(sheet.PressCancel());
  EXPECT_TRUE(sheet.isVisible());
  ASSERT_EQ(m_boxes.boxes.size(), 1u) << m_boxes.boxes[0].text;
  EXPECT_EQ(m_boxes.boxes[0].caption, "Velumo Setup Wizard");
  // Only the start of the question is compared, by rfind at position 0, so more text may follow
  // it.
  EXPECT_EQ(
      m_boxes.boxes[0].text.rfind("Are you sure you want to exit the Velumo Setup Wizard?", 0), 0u);
  // With Yes the same question lets the sheet close, and its result is Rejected, not Accepted.
  m_boxes.yesNoAnswer = true;
  sheet.reject();  // closing the window asks the same
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// The wizard had no About entry, and Finish no accelerator.
TEST_F(Wizard, MenuOpensAboutAndFinishHasItsKey) {
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.show();
  // Menu actions carry their command id in decimal as object name.
  auto* about = sheet.findChild<QAction*>(QString::number(CVelumoSetupWizardPropSheet::kCmdAbout));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text().toStdString(), "&About Velumo Setup Wizard...");
  EXPECT_TRUE(sheet.findChild<QWidget*>("menu")->isVisible());
  // Without this flag a box that never opened would go unnoticed, since the checks inside the
  // callback would simply not run.
  bool shown = false;
  // The callback must be in place before the action is triggered: the box is modal, so trigger
  // does not return until something closes it, and the accept at the end of the callback does
  // that.
  platform::ui::testing::OnNextModal([&](QWidget* box) {
    shown = true;
    EXPECT_EQ(box->windowTitle().toStdString(), "About Velumo Setup Wizard");
    EXPECT_EQ(FindControl<QLabel>(box, CAboutDlg::kIdVersion)->text().toStdString(),
              std::string("Velumo Setup Wizard Version ") + kVelumoVersion);
    Screenshot(box, "about");
    static_cast<QDialog*>(box)->accept();
  });
  about->trigger();
  EXPECT_TRUE(shown);
  // The ampersand marks the letter that works as the button's key with Alt.
  EXPECT_EQ(sheet.findChild<QPushButton*>("finish")->text().toStdString(), "&Finish");
}

// Without the rights to write the configuration the wizard failed page by page.
TEST_F(Wizard, SaysWhenItCannotWriteTheConfiguration) {
  // An empty string means that the store can be written; it is checked first, on the test's own
  // store.
  EXPECT_EQ(ConfigurationWriteProblem(), "");
  const std::string store = platform::registry::StorePath();
  platform::registry::SetStorePath("/proc/velumo-none/registry.db");  // cannot be created
  const std::string problem = ConfigurationWriteProblem();
  // The path is put back before the checks, so that the fixture's clean-up works on the test's
  // store whatever they find.
  platform::registry::SetStorePath(store);
  // The reason given in the brackets depends on the system, so the text is checked before and
  // after it and not as a whole.
  EXPECT_EQ(problem.rfind("The Velumo Setup Wizard cannot change the Velumo configuration (", 0),
            0u)
      << problem;
  EXPECT_NE(problem.find("Only root and the members of the group velumoadm may change it: run the "
                         "wizard as one of them, for example with \"sudo velumo-setup-wizard\"."),
            std::string::npos)
      << problem;
}

// Goes both ways between the store and the model: first what a new sheet loads from given slots,
// then what applying a selection writes back to all eight.
TEST_F(Wizard, LoadsAndAppliesTheSelectionOnTheEightSlots) {
  // The stored slots as number, enabled, incoming, outgoing and transport, followed by the model
  // expected from them. In "slot 1 off" nothing is loaded although slot 2 is on. In "case differs"
  // the direction is on but "gsm modem" matches no registry name, so the transport is 0 and the
  // slot still 1.
  struct Case {
    const char* name;
    std::vector<std::tuple<int, bool, bool, bool, std::string>> stored;
    bool send, receive;
    int sendTransport, receiveTransport;
    int sendSlot, receiveSlot;
  } cases[] = {
      {"HTTP out, phone in",
       {{1, true, false, true, "HTTP"}, {2, true, true, false, "Handset"}},
       true,
       true,
       3,
       2,
       1,
       2},
      {"slot 1 off",
       {{1, false, true, true, "GSM Modem"}, {2, true, true, true, "HTTP"}},
       false,
       false,
       0,
       0,
       0,
       0},
      {"case differs",
       {{1, true, false, true, "gsm modem"}, {2, false, false, false, ""}},
       true,
       false,
       0,
       0,
       1,
       0},
      {"both on slot 1", {{1, true, true, true, "GSM Modem"}}, true, true, 1, 1, 1, 1},
  };
  // The store is not emptied between cases, so each starts from the slots left by the one before.
  // The last case writes slot 1 alone and relies on slot 2 having been switched off by the case
  // before it.
  for (const Case& c : cases) {
    for (const auto& [n, enabled, in, out, transport] : c.stored)
      SetSlot(n, enabled, in, out, transport);
    CVelumoSetupWizardPropSheet sheet;
    const WizardSettings& m = sheet.Model();
    // std::tie compares the four values in one step and prints them all on a mismatch.
    EXPECT_EQ(std::tie(m.send, m.receive, m.sendTransport, m.receiveTransport),
              std::tie(c.send, c.receive, c.sendTransport, c.receiveTransport))
        << c.name;
    // The slot follows from the loaded choices: 3 and 2 give slots 1 and 2, and 1 with 1 gives
    // slot 1 twice.
    EXPECT_EQ(m.TransportSlotForDirection(WizardSettings::kSend), c.sendSlot) << c.name;
    EXPECT_EQ(m.TransportSlotForDirection(WizardSettings::kReceive), c.receiveSlot) << c.name;
  }

  // Applying: the chosen slots only; the others off with their other values kept.
  InstallService(false);
  // A slot beyond the two the wizard uses is switched on first, so that the check below proves
  // that applying turns it off.
  SetSlot(5, true, true, true, "TAP");
  CVelumoSetupWizardPropSheet sheet;
  WizardSettings& m = sheet.Model();
  m.send = m.receive = true;
  // The same transport for both directions, so a single slot has to carry them.
  m.sendTransport = m.receiveTransport = 1;
  CVelumoConfigHelper().ApplyTransportSelection(m);
  // The port is not part of the selection: COM1 is still the one SetSlot wrote.
  EXPECT_EQ(Slot(1), "1 1 1 GSM Modem COM1");
  EXPECT_EQ(Slot(2), "0 0 0  COM2");
  EXPECT_EQ(Slot(5), "0 0 0  COM5");
  // Slot 8 had not been written before. Applying gives it the flags and an empty transport but no
  // port, hence the "-".
  EXPECT_EQ(Slot(8), "0 0 0  -");

  // sendTransport stays at 1 but no longer counts. With sending off, receiving moves to slot 1
  // whatever its transport.
  m.send = false;
  m.receiveTransport = 2;
  CVelumoConfigHelper().ApplyTransportSelection(m);
  EXPECT_EQ(Slot(1), "1 1 0 Handset COM1");

  // A transport that cannot receive never lands in a receiving slot.
  m.send = true;
  m.sendTransport = 3;
  m.receiveTransport = 4;
  CVelumoConfigHelper().ApplyTransportSelection(m);
  EXPECT_EQ(Slot(1), "1 0 1 HTTP COM1");
  // By the slot rule alone receiving would get slot 2, as 4 differs from 3. CanReceive(4) is
  // false, so the slot stays off.
  EXPECT_EQ(Slot(2), "0 0 0  COM2");
  EXPECT_TRUE(m_boxes.boxes.empty()) << "no server: the refresh shows nothing";
}

// Checks which devices the receive page offers for a given sender, and which one it selects when
// the stored choice is not among them.
TEST_F(Wizard, ReceiveChoiceOffersWhatCanReceive) {
  // What is chosen for sending and loaded for receiving, then the expected page. A GSM device that
  // sends is the only one offered for receiving, and the note says so: sending by 2 turns a loaded
  // 1 into 2. Sending by 3 or 4 leaves both devices open and keeps a loaded 2.
  struct Case {
    bool send;
    int sendTransport, receiveTransport;
    bool modem, phone, note;
    int chosen;
  } cases[] = {
      {false, 0, 0, true, true, false, 1}, {true, 1, 0, true, false, true, 1},
      {true, 2, 1, false, true, true, 2},  {true, 3, 2, true, true, false, 2},
      {true, 4, 3, true, true, false, 1},  // a loaded HTTP receiver falls back to the modem
  };
  for (const Case& c : cases) {
    // The page needs nothing but a model, so it is tested without a sheet.
    WizardSettings model;
    model.send = c.send;
    model.receive = true;
    model.sendTransport = c.sendTransport;
    model.receiveTransport = c.receiveTransport;
    CVelumoTransportSelectorPropPage page(model, WizardSettings::kReceive);
    // Creates the controls, which a sheet would otherwise do when it shows the page.
    page.BuildPage();
    const std::string what = "send " + std::to_string(c.sendTransport);
    auto option = [&](int id) { return FindControl<CBitmapOptionButton>(&page, id); };
    EXPECT_EQ(option(CVelumoTransportSelectorPropPage::kGsmModem)->IsAvailable(), c.modem) << what;
    EXPECT_EQ(option(CVelumoTransportSelectorPropPage::kMobilePhone)->IsAvailable(), c.phone)
        << what;
    // isHidden tells whether the option itself was hidden. isVisible would not do, because it is
    // false for every control of a page that is not shown.
    EXPECT_TRUE(option(CVelumoTransportSelectorPropPage::kInternetGateway)->isHidden());
    EXPECT_TRUE(option(CVelumoTransportSelectorPropPage::kTapService)->isHidden());
    EXPECT_EQ(!FindControl<QLabel>(&page, CVelumoTransportSelectorPropPage::kSameSettingsNote)
                   ->isHidden(),
              c.note)
        << what;
    EXPECT_EQ(page.Transport(), c.chosen) << what;
    // An unavailable option cannot be chosen.
    if (!c.phone) {
      // The click on the unavailable phone must leave the selection as it was.
      option(CVelumoTransportSelectorPropPage::kMobilePhone)->click();
      EXPECT_EQ(page.Transport(), c.chosen);
    }
  }
}

// Takes the sending setup page through a refused and an accepted Next with the real modem plug-in,
// and checks what each of them leaves in the slot.
TEST_F(Wizard, TransportSetupSavesThroughThePluginAndRefusesInvalidSettings) {
  if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
  // The module is registered in the test's store first; without that the page cannot create the
  // transport's form.
  ASSERT_EQ(plugins::RegisterPluginModule(plugins::at::InstallModule()), S_OK);
  plugins::at::InstallUiModule();
  InstallService(true);
  FakeEngine engine;
  // Sending only, through the modem, so two presses of Next lead from the usage page to the form.
  SetSlot(1, true, false, true, "GSM Modem");
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());  // usage: stops the engine
  ASSERT_TRUE(sheet.PressNext());  // GSM Modem
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendSetup);
  QWidget* form = sheet.m_sendSetup.SettingsWindow();
  ASSERT_NE(form, nullptr) << (m_boxes.boxes.empty() ? "" : m_boxes.boxes[0].text);
  EXPECT_EQ(FindControl<QLabel>(&sheet.m_sendSetup, 1023)->text().toStdString(),
            "Please enter settings for the GSM Modem transport:");
  EXPECT_EQ(sheet.m_sendSetup.Title().toStdString(), "Setup sending SMS messages");

  auto* port = form->findChild<QComboBox*>();
  ASSERT_NE(port, nullptr);
  // Index -1 clears the selection and leaves the port empty, which the form must refuse.
  port->setCurrentIndex(-1);
  m_boxes.boxes.clear();
  EXPECT_FALSE(sheet.PressNext()) << "the form refuses an empty port";
  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_sendSetup);
  // The first 16 characters are the three flags, the transport and the space after it. The port
  // that follows is left out of the comparison, as the form did not save one.
  EXPECT_EQ(Slot(1).substr(0, 16), "1 0 1 GSM Modem ") << "the selection is written all the same";

  port->setCurrentText("COM2");
  Screenshot(&sheet, "send-setup");
  ASSERT_TRUE(sheet.PressNext());
  // This time the form passed and the plug-in wrote its port to the slot that the selection had
  // chosen.
  EXPECT_EQ(Slot(1), "1 0 1 GSM Modem COM2");
  EXPECT_EQ(sheet.m_sendSetup.SettingsWindow(), nullptr) << "leaving destroys the form";
  auto calls = engine.Calls();
  // The engine has to be stopped at some point on the way, so the call may stand anywhere in the
  // list.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Stop"), calls.end());
}

// A reload refused by a server that was ending shows nothing: that server took nothing and the
// next one reads the configuration as it starts. Any other refusal is shown.
TEST_F(Wizard, AReloadRefusedByAnEndingServerShowsNothing) {
  InstallService(true);
  FakeEngine engine;
  // The answer the fake engine gives to the reload, and how many boxes the user must see for it.
  const struct {
    HRESULT hr;
    size_t boxes;
  } cases[] = {{CO_E_SERVER_STOPPING, 0}, {E_FAIL, 1}};
  for (const auto& c : cases) {
    // Emptied for each case, so that the count below belongs to one refusal.
    m_boxes.boxes.clear();
    engine.Script()->refusals["RefreshConfiguration"] =
        platform::ipc::Status::Failure(c.hr, "VelumoServer is ending and did not take the call");
    CVelumoConfigHelper().RefreshSMSEngineConfiguration();
    EXPECT_EQ(m_boxes.boxes.size(), c.boxes) << std::hex << c.hr;
  }
  const auto calls = engine.Calls();
  // Both reloads must have reached the engine; otherwise the case with no box would also pass if
  // no call had been made.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "RefreshConfiguration"), 2);
}

// A store without the plug-in (a build's folder set up by a user who is not root): entering
// said "Could not open ProgID string value", and Next "Error Occurred (No description
// available)". Both now name the transport and what to do; Next still moves on.
TEST_F(Wizard, TransportSetupWithoutThePluginSaysWhichTransportAndWhatToDo) {
  // No plug-in is registered in this test, so the setup page has a transport chosen but no form
  // for it.
  InstallService(false);
  SetSlot(1, true, false, true, "GSM Modem");
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());  // usage
  ASSERT_TRUE(sheet.PressNext());  // GSM Modem
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_sendSetup);
  EXPECT_EQ(sheet.m_sendSetup.SettingsWindow(), nullptr);
  // With no form there is nothing to validate, so Next reports the problem and still goes on to
  // the dialling rules.
  ASSERT_TRUE(sheet.PressNext());
  EXPECT_EQ(sheet.GetActivePage(), &sheet.m_diallingRules);
  const std::string problem =
      "The GSM Modem transport cannot be used: Could not open ProgID string value. Its plug-in "
      "is not registered or may not be loaded: install the velumo package, which registers it "
      "(plug-ins load only from a folder that root owns).\n\n(-2147467261)";
  std::vector<std::string> shown;
  for (const auto& box : m_boxes.boxes) shown.push_back(box.text);
  // The same explanation comes twice, once on entering the page and once on Next; the Function
  // line at the end tells the two apart.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "An error has occured\n\n" + problem +
                           "\n\nFunction: CVelumoTransportSetupPropPage::OnSetActive",
                       "An error has occured\n\n" + problem +
                           "\n\nFunction: CVelumoTransportSetupPropPage::OnWizardNext"}));
}

// Walks the start-up page through the states of the server and its slot, changing the fake
// engine's answers between the steps: stopped, connecting, failed, connected, and stopped again by
// Back.
TEST_F(Wizard, StartupPageStartsTheServerAndWaitsForTheSlots) {
  InstallService(true);
  FakeEngine engine;
  // The engine starts out stopped, so the page has to start it; the slot stays at connecting until
  // the script says otherwise.
  engine.Script()->status = esStopped;
  engine.Script()->handset = hsConnecting;
  CVelumoSetupWizardPropSheet sheet;
  WizardSettings& m = sheet.Model();
  m.send = true;
  m.receive = false;
  m.sendTransport = 1;
  // Two pages are enough: one to come from and to go back to, and the page under test.
  sheet.AddPage(&sheet.m_usage);
  sheet.AddPage(&sheet.m_startup);
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());
  ASSERT_EQ(sheet.GetActivePage(), &sheet.m_startup);
  CVelumoStartupPropPage& page = sheet.m_startup;
  auto status = [&] {
    return FindControl<QLabel>(&page, CVelumoStartupPropPage::kStatusText)->text().toStdString();
  };
  // Until the first answer nothing is claimed and Next stays off.
  EXPECT_EQ(status(), "Status:  ...");
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconInProgress);
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kBack);
  // Waits for the check made on entering the page, which reports the state and does not yet start
  // anything.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));
  EXPECT_EQ(status(), "Status:  Velumo stopped");
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kBack);
  // The tick is made fast only now. Had it been fast from the beginning, the engine could have
  // been started before the stopped state was checked.
  page.SetTimerPeriod(20);

  // A tick finds the engine stopped and starts it; the slot still connects: no Next yet.
  ASSERT_TRUE(
      platform::ui::testing::WaitFor([&] { return status() == "Status:  Velumo started"; }));
  // The incoming line is missing because receiving is off; the line breaks at the end are still
  // part of the text.
  EXPECT_EQ(
      FindControl<QLabel>(&page, CVelumoStartupPropPage::kTransportText)->text().toStdString(),
      "Outgoing Transport Status:   Handset 1 ready\n\n");
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kBack);
  // While the slot is still connecting the page shows neither success nor failure.
  EXPECT_TRUE(FindControl<QLabel>(&page, CVelumoStartupPropPage::kSuccessText)->isHidden());
  EXPECT_TRUE(FindControl<QLabel>(&page, CVelumoStartupPropPage::kFailureText)->isHidden());

  engine.Script()->handset = hsDeviceFailure;
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] {
    return !FindControl<QLabel>(&page, CVelumoStartupPropPage::kFailureText)->isHidden();
  }));
  // The icon follows the server and not the slot: the device has failed, but the server is
  // running.
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconRunning);

  engine.Script()->handset = hsConnected;
  // A failure is not final. Once the slot connects, the next tick turns Next on.
  ASSERT_TRUE(platform::ui::testing::WaitFor(
      [&] { return sheet.WizardButtons() == (WizardSheet::kBack | WizardSheet::kNext); }));
  EXPECT_FALSE(FindControl<QLabel>(&page, CVelumoStartupPropPage::kSuccessText)->isHidden());
  Screenshot(&sheet, "startup");

  // Back stops the server and the polling.
  ASSERT_TRUE(sheet.PressBack());
  EXPECT_FALSE(page.IsTimerActive());
  // The last call is checked and not just some call, as a start after the stop would leave the
  // server running.
  EXPECT_EQ(engine.Calls().back(), "Stop");
}

// A server that cannot be reached: its start and its status fail at every tick. They opened a
// box at every tick, without end; the page shows the reason and what to do instead.
TEST_F(Wizard, StartupPageTellsOnceThatTheServerCannotBeReached) {
  // No unit: the service is not installed.
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().send = true;
  sheet.Model().receive = false;
  // An empty page in front gives the start-up page something to go back to, so that Back can be
  // on.
  platform::ui::WizardPage before;
  sheet.AddPage(&before);
  sheet.AddPage(&sheet.m_startup);
  sheet.show();
  CVelumoStartupPropPage& page = sheet.m_startup;
  page.SetTimerPeriod(3600000);  // the test ticks
  ASSERT_TRUE(sheet.PressNext());
  // Five answers are awaited through the helper, then the loop below adds five more by calling
  // OnTimer itself; all of them fail in the same way.
  for (int tick = 0; tick < 5; ++tick) ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(page));
  for (int tick = 0; tick < 5; ++tick) {
    // Waiting before and after the tick keeps the passes apart: each tick starts with no pass
    // under way, and its answer has arrived before the next one.
    ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));
    page.OnTimer();
    ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));
  }
  // One box for all the failed passes; later ones change nothing but the page.
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].text,
            "An error has occured\n\nCould not connect to Velumo Server on local machine\n\n"
            "Function: CVelumoStartupPropPage::UpdateStatus");
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoStartupPropPage::kStatusText)->text().toStdString(),
            "Status:  Could not connect to Velumo Server on local machine");
  EXPECT_EQ(
      FindControl<QLabel>(&page, CVelumoStartupPropPage::kTransportText)->text().toStdString(),
      "Velumo Server is not installed on this machine: install the velumo package, then press "
      "Back and Next.");
  EXPECT_EQ(page.ShownIcon(), CVelumoStartupPropPage::kIconStopped);
  // Back stays on, since the page's advice is to install the package and then press Back and Next.
  EXPECT_EQ(sheet.WizardButtons(), WizardSheet::kBack);
  Screenshot(&sheet, "startup-not-installed");

  // Once the server answers, the page says it started.
  InstallService(true);
  // The page is not left in between: it has to recover on its own with the next answer.
  FakeEngine engine;
  ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(page));
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoStartupPropPage::kStatusText)->text().toStdString(),
            "Status:  Velumo started");
}

// Catches the page in the middle of a pass: the status call is held back, Back is pressed
// meanwhile, and the server must end up stopped although that pass still starts it.
TEST_F(Wizard, BackDuringATicksStartStopsTheServerAfterTheStart) {
  InstallService(true);
  FakeEngine engine;
  engine.Script()->status = esStopped;
  CVelumoSetupWizardPropSheet sheet;
  sheet.Model().send = true;
  sheet.Model().receive = false;
  sheet.AddPage(&sheet.m_usage);
  sheet.AddPage(&sheet.m_startup);
  sheet.show();
  CVelumoStartupPropPage& page = sheet.m_startup;
  page.SetTimerPeriod(3600000);  // the test ticks
  ASSERT_TRUE(sheet.PressNext());
  // The check made on entering has to end first, so that the pass under test is the one started by
  // OnTimer.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));
  {
    auto script = engine.Script();
    // Cleared so that the Start and Stop found below come from this pass and from Back.
    script->calls.clear();
    // Holds the status answer long enough for Back to be pressed before the pass learns that the
    // engine is stopped.
    script->statusDelayMs = 500;
  }
  page.OnTimer();
  // Once the call is held, the pass is certainly under way and has not yet decided to start the
  // engine.
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return engine.Script()->statusHeld; }));
  // The tick's pass found the engine stopped and started it after Back had stopped it: the
  // server ran on behind the user's back. Back does not wait for the pass: the pass stops the
  // server again after its start.
  ASSERT_TRUE(sheet.PressBack());
  ASSERT_TRUE(platform::ui::testing::WaitFor([&] { return !page.IsPolling(); }));
  const std::vector<std::string> calls = engine.Calls();
  ASSERT_FALSE(calls.empty());
  // Start must be among the calls but Stop must be the last one: the pass did start the engine and
  // then took it back.
  EXPECT_EQ(calls.back(), "Stop");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Start"), calls.end());
  // The order of the calls is not enough; the engine itself must have ended up stopped.
  EXPECT_EQ(engine.Script()->status, esStopped);
}

// Checks the test page with a running server, through a declined and a confirmed purge, and then
// on a second sheet with the server down.
TEST_F(Wizard, TestPageShowsSlotsAndQueuesAndPurges) {
  InstallService(true);
  FakeEngine engine;
  // Three waiting messages give the page a count to show and a reason to turn the Purge button on.
  engine.Script()->outgoing = 3;
  platform::ui::WizardPage
      before;  // in the start-up page's place, so that the buttons are the flow's
  CVelumoSetupWizardPropSheet sheet;
  WizardSettings& m = sheet.Model();
  m.send = true;
  m.receive = false;
  m.sendTransport = 3;
  sheet.AddPage(&before);
  sheet.AddPage(&sheet.m_test);
  sheet.AddPage(&sheet.m_emailOptions);
  sheet.show();
  ASSERT_TRUE(sheet.PressNext());
  CVelumoTestPropPage& page = sheet.m_test;
  ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(page));
  Screenshot(&sheet, "test");
  // With receiving off, the slot and queue texts have an outgoing line and no incoming one.
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoTestPropPage::kTransportText)->text().toStdString(),
            "Outgoing: Handset 1 ready\n");
  EXPECT_EQ(FindControl<QLabel>(&page, CVelumoTestPropPage::kQueueText)->text().toStdString(),
            "Outgoing: 3\n");
  EXPECT_TRUE(FindControl<QPushButton>(&page, CVelumoTestPropPage::kPurge)->isEnabled());
  EXPECT_EQ(FindControl<QLabel>(&page, 1023)->text().toStdString(),
            "You have now completed the initial configuration. At this stage you should test that "
            "you can "
            "send messages using the Velumo Server");

  // Declining the question must not send anything to the engine. The status reads made so far do
  // not appear in Calls, so the list is empty.
  m_boxes.yesNoAnswer = false;
  page.OnPurgeQueues();
  EXPECT_TRUE(engine.Calls().empty());
  m_boxes.yesNoAnswer = true;
  page.OnPurgeQueues();
  // One confirmation purges both queues, the outgoing one first, even though this configuration
  // only sends.
  EXPECT_EQ(engine.Calls(),
            (std::vector<std::string>{"PurgeOutgoungMsgQueue", "PurgeIncomingMsgQueue"}));
  // The button changes with the next answer from the server, so one more pass is awaited before it
  // is checked.
  ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(page));
  EXPECT_FALSE(FindControl<QPushButton>(&page, CVelumoTestPropPage::kPurge)->isEnabled());

  // Without the server: "Unknown" and "-".
  m_systemd->SetActiveState(CVelumoServerConnection::kServerUnit, "inactive");
  CVelumoSetupWizardPropSheet stopped;
  stopped.Model().send = true;
  stopped.Model().receive = false;
  stopped.AddPage(&stopped.m_test);
  stopped.show();
  CVelumoTestPropPage& idle = stopped.m_test;
  ASSERT_TRUE(wizard_testing::AnswerOfOwnPass(idle));
  // With no server there is no queue count, shown as "-", and so nothing that could be purged.
  EXPECT_FALSE(FindControl<QPushButton>(&idle, CVelumoTestPropPage::kPurge)->isEnabled());
  EXPECT_EQ(FindControl<QLabel>(&idle, CVelumoTestPropPage::kTransportText)->text().toStdString(),
            "Outgoing: Unknown\n");
  EXPECT_EQ(FindControl<QLabel>(&idle, CVelumoTestPropPage::kQueueText)->text().toStdString(),
            "Outgoing: -\n");
}

}  // namespace
