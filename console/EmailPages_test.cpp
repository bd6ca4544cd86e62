// The Email page and the gateway's dialogs offscreen: the page's checks, what applying writes,
// the advanced options, the templates, the SMTP security and the SMS format, and the connection
// tests through a real VelumoEmail on the private bus.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "console/CEmailAddressesDlg.h"
#include "console/CEmailGatewayAccessControlPage.h"
#include "console/CEmailGatewayAdvancedOptionsPropSheet.h"
#include "console/CEmailGatewayPOP3OptionsPage.h"
#include "console/CEmailGatewayRoutingPage.h"
#include "console/CEmailGatewaySMTPServerOptionsPage.h"
#include "console/CEmailTemplateDlg.h"
#include "console/CEmailTemplatesDlg.h"
#include "console/CSMSMessageFormatDlg.h"
#include "console/CSMTPSecurityDlg.h"
#include "console/CVelumoEmailPage.h"
#include "console/test/ConsoleFixture.h"
#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/service/SMSEmailContract.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Proxy.h"
#include "platform/ui/DialogLayout.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testpeers/SmtpPeer.h"

namespace console::testing {
namespace {

using platform::ui::FindControl;
using Page = CVelumoEmailPage;

// Returns an empty text when no box was shown, so a comparison fails with a readable message;
// back() on an empty vector would be undefined behaviour.
std::string LastBox(const platform::ui::testing::RecordedBoxes& boxes) {
  return boxes.boxes.empty() ? "" : boxes.boxes.back().text;
}

// Gives each test a visible sheet with the Email page active, so the page's controls exist before
// they are looked up. Inside the class, Page() hides the alias of the same name, yet Page::kId...
// still finds the alias, because the lookup of a name before "::" ignores functions.
class EmailPageTest : public ConsoleTest {
 protected:
  // The base class goes first, since the sheet is made from what it prepares.
  void SetUp() override {
    ConsoleTest::SetUp();
    m_sheet = MakeSheet();
    m_sheet->show();
    m_sheet->SetActivePage(&Page());
  }
  void TearDown() override {
    // The sheet goes before the base class takes down the surroundings the sheet was created in,
    // the reverse of SetUp.
    m_sheet.reset();
    ConsoleTest::TearDown();
  }
  CVelumoEmailPage& Page() { return m_sheet->GetEmailPage(); }
  void Type(int id, const std::string& text) {
    FindControl<QLineEdit>(&Page(), id)->setText(QString::fromStdString(text));
  }
  // Looks the control up as a QAbstractButton, so it serves check boxes and radio buttons alike.
  // setChecked emits toggled but not clicked, so a handler tied to clicked would not run.
  void Check(int id, bool on) { FindControl<QAbstractButton>(&Page(), id)->setChecked(on); }
  // Sets the two switches, the protocol and the five texts; the other fields, such as the POP3
  // user name and password, stay as they are. Protocol 1 means SMTP and anything else POP3.
  void Fill(bool out, bool in, int protocol, const std::string& pop3, const std::string& port,
            const std::string& smtp, const std::string& to, const std::string& from) {
    Check(Page::kIdOutgoingEnabled, out);
    Check(Page::kIdIncomingEnabled, in);
    // The wanted radio button is turned on, never the other one off, because an exclusive group
    // does not let its checked button be cleared directly.
    Check(protocol == 1 ? Page::kIdSmtp : Page::kIdPop3, true);
    Type(Page::kIdPop3Server, pop3);
    Type(Page::kIdListeningPort, port);
    Type(Page::kIdSmtpServer, smtp);
    Type(Page::kIdToAddress, to);
    Type(Page::kIdFromAddress, from);
  }
  std::unique_ptr<CVelumoPropSheet> m_sheet;
};

// Each row fills the page and asks whether it may be left. With both directions off nothing is
// checked. The POP3 server is required for outgoing mail only, so an incoming-only row passes
// without one. A server of blanks counts as missing, and blanks around a port are accepted.
TEST_F(EmailPageTest, ValidationTable) {
  const std::string pop3Missing = "Please enter the POP3 Server address";
  const std::string portMissing =
      "Please enter a Listening port for the SMTP Server (25 by default)";
  // Used for text that is not a whole number and for numbers outside the range. A port of "0" gets
  // the missing-port message instead, and a bad port is refused even when outgoing mail is off.
  const std::string portBad = "The SMTP Port must be a whole number from 1 to 65535";
  const std::string smtpMissing = "Please enter the SMTP Server address";
  const std::string toBad = "Please enter a valid email address in 'To Address'";
  const std::string fromBad = "Please enter a valid email address in 'From Address'";
  struct Case {
    bool out, in;
    int protocol;
    std::string pop3, port, smtp, to, from, message;  // empty message: accepted
  } cases[] = {
      {false, false, 0, "", "", "", "", "", ""},
      {false, true, 0, "", "", "smtp.x", "a@b", "c@d", ""},
      {true, false, 0, "", "", "smtp.x", "a@b", "c@d", pop3Missing},
      {true, false, 0, "   ", "", "smtp.x", "a@b", "c@d", pop3Missing},
      {true, false, 1, "", "", "smtp.x", "a@b", "c@d", portMissing},
      {true, false, 1, "", "0", "smtp.x", "a@b", "c@d", portMissing},
      {true, false, 1, "", "25abc", "smtp.x", "a@b", "c@d", portBad},
      {true, false, 1, "", "-5", "smtp.x", "a@b", "c@d", portBad},
      {true, false, 1, "", "70000", "smtp.x", "a@b", "c@d", portBad},
      {false, true, 1, "", "70000", "smtp.x", "a@b", "c@d", portBad},
      {true, false, 1, "", " 2525 ", "smtp.x", "a@b", "c@d", ""},
      {true, false, 1, "", "65535", "smtp.x", "a@b", "c@d", ""},
      {false, true, 0, "", "", "  ", "a@b", "c@d", smtpMissing},
      {false, true, 0, "", "", "smtp.x", "ab", "c@d", toBad},
      {false, true, 0, "", "", "smtp.x", "a@b", "c@", fromBad},
      {true, true, 0, "pop.x", "", "smtp.x", "a@b", "c@d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pop3 + "|" + c.port + "|" + c.smtp + "|" + c.to + "|" + c.from);
    // Boxes from the previous row would upset the exact count below.
    m_boxes.boxes.clear();
    Fill(c.out, c.in, c.protocol, c.pop3, c.port, c.smtp, c.to, c.from);
    // OnKillActive returns true when the page may be left, which has to coincide with the row
    // expecting no message.
    EXPECT_EQ(Page().OnKillActive(), c.message.empty());
    if (c.message.empty()) {
      EXPECT_TRUE(m_boxes.boxes.empty());
    } else {
      ASSERT_EQ(m_boxes.boxes.size(), 1u);
      // Compares the beginning only, so the box may add further text after the expected sentence.
      EXPECT_EQ(m_boxes.boxes[0].text.substr(0, c.message.size()), c.message);
      EXPECT_EQ(m_boxes.boxes[0].caption, "Velumo Console");
    }
  }
  // No gateway on the bus: the states read "...".
  RunPass(Page(), &CVelumoEmailPage::UpdateStatus);
  EXPECT_EQ(FindControl<QLineEdit>(&Page(), Page::kIdIncomingStatus)->text(), "...");
  EXPECT_TRUE(FindControl<QWidget>(&Page(), Page::kIdTestPop3)->isVisible());
  Screenshot(m_sheet.get(), "email-page");
}

// Applies the page several times in a row, each time from the state the last one stored. The
// routing values change only when the protocol differs from the stored one, so the order of the
// steps matters.
TEST_F(EmailPageTest, ApplyWritesTheSettingsAndTheProtocolSwitchSetsTheRoutingDefaults) {
  // The server and the recipient contain blanks in the middle as well as at the start. All of them
  // are removed before storing: " pop. example .com" becomes "pop.example.com".
  Fill(true, true, 1, " pop. example .com", "2525", "smtp.x", "ops @x.test", "gw@x.test");
  ASSERT_TRUE(m_sheet->PressApply());
  EXPECT_EQ(Root("EmailGWOutgoingProtocol"), "SMTP");
  EXPECT_EQ(Root("EmailGWPop3Server"), "pop.example.com");
  EXPECT_EQ(Root("EmailGWIncomingToAddr"), "ops@x.test");
  EXPECT_EQ(Root("EmailGWOutgoingSMTPListeningPort"), "2525");
  // Changing over to SMTP takes the phone number from the recipient's address and turns
  // fixed-number routing off.
  EXPECT_EQ(Root("EmailGWOutgoingExtractNumberFromToAddr"), "1");
  EXPECT_EQ(Root("EmailGWOutgoingFixedNumberRouting"), "0");
  // A complete apply tells the gateway to reload exactly once, however many values it wrote.
  EXPECT_EQ(m_gateway->calls, std::vector<std::string>{"RefreshConfiguration"});
  // In SMTP mode the port and the listener note stand in the POP3 controls' place.
  EXPECT_FALSE(FindControl<QWidget>(&Page(), Page::kIdPop3Server)->isVisible());
  EXPECT_TRUE(FindControl<QWidget>(&Page(), Page::kIdListeningPort)->isVisible());
  Screenshot(m_sheet.get(), "email-page-smtp");

  // No change of protocol (a stored "smtp" counts as SMTP): the routing stays as set meanwhile.
  SetRoot("EmailGWOutgoingProtocol", "smtp");
  // Both values are the opposite of the SMTP defaults, so they would be seen to change if the
  // apply set the defaults again.
  SetRoot("EmailGWOutgoingExtractNumberFromToAddr", "0");
  SetRoot("EmailGWOutgoingFixedNumberRouting", "1");
  // The values were changed in the store and not through a control, so the page has to be marked
  // as modified by hand.
  Page().SetModified();
  ASSERT_TRUE(m_sheet->PressApply());
  EXPECT_EQ(Root("EmailGWOutgoingExtractNumberFromToAddr"), "0");
  EXPECT_EQ(Root("EmailGWOutgoingFixedNumberRouting"), "1");

  // Going back to POP3 is a real change, so both routing values are set to "0", including the
  // fixed-number value that was "1". The emptied port is stored as "0".
  Check(Page::kIdPop3, true);
  Type(Page::kIdListeningPort, "");
  Page().SetModified();
  ASSERT_TRUE(m_sheet->PressApply());
  EXPECT_EQ(Root("EmailGWOutgoingProtocol"), "POP3");
  EXPECT_EQ(Root("EmailGWOutgoingExtractNumberFromToAddr"), "0");
  EXPECT_EQ(Root("EmailGWOutgoingFixedNumberRouting"), "0");
  EXPECT_EQ(Root("EmailGWOutgoingSMTPListeningPort"), "0");
  // A refused page keeps the sheet's apply from writing.
  Check(Page::kIdSmtp, true);
  Type(Page::kIdListeningPort, "70000");
  Page().SetModified();
  EXPECT_FALSE(m_sheet->PressApply());
  // SMTP was selected when Apply was refused, so "POP3" here means that nothing of the page was
  // written, not even the fields that were in order.
  EXPECT_EQ(Root("EmailGWOutgoingProtocol"), "POP3");
}

// The dialog has no separate flag for its mode: a user name means basic authentication and none
// means anonymous. On OK the chosen mode decides what is returned, whatever the edits contain.
TEST_F(EmailPageTest, SecurityDialogTable) {
  struct Case {
    std::string user, password;
    bool chooseBasic, chooseAnonymous;
    std::string typedUser, typedPassword;
    std::string wantUser, wantPassword;
  } cases[] = {
      {"", "left", false, false, "", "", "", ""},             // anonymous clears both
      {"bob", "pw", false, false, "bob", "pw", "bob", "pw"},  // basic kept
      {"", "", true, false, "", "typed", "", "typed"},        // basic with no user name
      {"bob", "pw", false, true, "bob", "pw", "", ""},        // switched to anonymous
  };
  for (const Case& c : cases) {
    CSMTPSecurityDlg dialog;
    dialog.SetCredentials(c.user, c.password);
    auto* user = FindControl<QLineEdit>(&dialog, CSMTPSecurityDlg::kIdUsername);
    EXPECT_EQ(user->isEnabled(), !c.user.empty());
    if (c.chooseBasic) FindControl<QRadioButton>(&dialog, CSMTPSecurityDlg::kIdBasic)->click();
    if (c.chooseAnonymous)
      FindControl<QRadioButton>(&dialog, CSMTPSecurityDlg::kIdAnonymous)->click();
    // setText works on disabled edits too. In the last row the edits therefore still hold "bob"
    // and "pw" when the dialog is accepted in anonymous mode, and both results must nevertheless
    // be empty.
    user->setText(QString::fromStdString(c.typedUser));
    FindControl<QLineEdit>(&dialog, CSMTPSecurityDlg::kIdPassword)
        ->setText(QString::fromStdString(c.typedPassword));
    dialog.accept();
    EXPECT_EQ(dialog.Username(), c.wantUser);
    EXPECT_EQ(dialog.Password(), c.wantPassword);
  }
  // Switching to anonymous and back keeps what the edits hold.
  CSMTPSecurityDlg dialog;
  // Only accept() in anonymous mode drops the credentials; changing the mode by itself leaves the
  // edits alone.
  dialog.SetCredentials("bob", "pw");
  FindControl<QRadioButton>(&dialog, CSMTPSecurityDlg::kIdAnonymous)->click();
  FindControl<QRadioButton>(&dialog, CSMTPSecurityDlg::kIdBasic)->click();
  dialog.accept();
  EXPECT_EQ(dialog.Username(), "bob");
  dialog.SetCredentials("bob", "pw");
  Screenshot(&dialog, "smtp-security");
}

TEST_F(EmailPageTest, SMSFormatPreviewsTheDefaultTemplateAndStoresLineFeeds) {
  CSMSMessageFormatDlg dialog(&Page().GetConfiguration());
  auto* edit = FindControl<QPlainTextEdit>(&dialog, CSMSMessageFormatDlg::kIdTemplate);
  EXPECT_EQ(edit->toPlainText().toStdString(),
            "F:<EmailFrom:40>\nS:<EmailSubject:40>\n<EmailBody>");
  // The preview puts sample text in place of the tags and joins the lines with CR LF. The edit
  // control reports bare line feeds, which is why the same text is expected with "\n" in the
  // preview window below.
  EXPECT_EQ(dialog.PreviewText(),
            "F:john.smith@example.com\r\nS:The email subject\r\nThe body of the email");
  // Registered before the click, because the preview is modal and the click returns only after
  // this callback has closed it.
  platform::ui::testing::OnNextModal([](QWidget* preview) {
    EXPECT_EQ(FindControl<QPlainTextEdit>(preview, 1155)->toPlainText(),
              "F:john.smith@example.com\nS:The email subject\nThe body of the email");
    Screenshot(preview, "sms-format-preview");
    static_cast<QDialog*>(preview)->accept();
  });
  FindControl<QPushButton>(&dialog, CSMSMessageFormatDlg::kIdPreview)->click();
  // A tag replaces the selection.
  edit->selectAll();
  FindControl<QPushButton>(&dialog, CSMSMessageFormatDlg::kIdBodyTag)->click();
  // appendPlainText starts a new paragraph, so the edit now holds "<EmailBody>", a line feed and
  // "end". It is stored in that form, with no carriage return, unlike the email templates.
  edit->appendPlainText(QStringLiteral("end"));
  Screenshot(&dialog, "sms-format");
  dialog.accept();
  EXPECT_EQ(Root("EmailGWOutgoingSMSTemplate"), "<EmailBody>\nend");
}

// Changes one of the seven templates and confirms. The settings of all templates may be written
// then, but a setting that belongs to another page must not be.
TEST_F(EmailPageTest, TemplatesDialogWritesExactlyItsValuesWithCRLFBodies) {
  SetRoot("EmailGWPop3Server", "kept.example");
  CEmailTemplatesDlg dialog;
  ASSERT_TRUE(dialog.Initialise());
  auto* list = FindControl<QTreeWidget>(&dialog, CEmailTemplatesDlg::kIdList);
  ASSERT_EQ(list->topLevelItemCount(), 7);
  dialog.EditSelectedTemplate();  // nothing selected: nothing opens
  QTreeWidgetItem* sent = list->topLevelItem(1);
  EXPECT_EQ(sent->text(0), "SMS Message Sent Report");
  list->setCurrentItem(sent);
  // Answers the edit dialog that EditSelectedTemplate opens: clears the generate box and enters a
  // body with a bare line feed, which must come out of the store as CR LF.
  platform::ui::testing::OnNextModal([](QWidget* w) {
    FindControl<QCheckBox>(w, CEmailTemplateDlg::kIdGenerate)->setChecked(false);
    FindControl<QPlainTextEdit>(w, CEmailTemplateDlg::kIdBody)
        ->setPlainText(QStringLiteral("one\ntwo"));
    Screenshot(w, "email-template");
    static_cast<QDialog*>(w)->accept();
  });
  dialog.EditSelectedTemplate();
  EXPECT_EQ(sent->text(1), "No");
  // Changed after the dialog loaded its settings. If accepting wrote the whole configuration back,
  // the older "kept.example" would overwrite this value.
  SetRoot("EmailGWPop3Server", "changed.example");
  Screenshot(&dialog, "email-templates");
  dialog.accept();
  EXPECT_EQ(Root("EmailGWOutgoingReportMSGen"), "0");
  EXPECT_EQ(Root("EmailGWOutgoingReportMSTmpl"), "one\r\ntwo");
  // This template was not edited, yet its default is written along with the changed one.
  EXPECT_EQ(Root("EmailGWIncomingReportIMGen"), "1");
  EXPECT_NE(Root("EmailGWOutgoingReportERACSubj"), "<missing>");
  EXPECT_EQ(Root("EmailGWPop3Server"), "changed.example");  // no other value written
}

// Goes through the three option pages in POP3 mode and saves, then opens a second sheet in SMTP
// mode, where the third page asks for an address to listen on instead of a poll period.
TEST_F(EmailPageTest, AdvancedOptionsRoutingAccessListPollPeriodAndBindAddress) {
  SetRoot("EmailGWAccessControlAllowedUsers", "zed@x.test;example.com;");
  SetRoot("EmailGWAccessControlMode", "1");
  // Stored in milliseconds but shown in seconds: 60000 appears as 60 on the page, and the 120
  // typed later is stored as 120000.
  SetRoot("EmailGWPop3PollPeriod", "60000");
  {
    CEmailGatewayAdvancedOptionsPropSheet sheet("ops@x.test");
    sheet.AddPages(0);
    ASSERT_EQ(sheet.PageCount(), 3);
    sheet.show();
    auto* routing = static_cast<CEmailGatewayRoutingPage*>(sheet.GetPage(0));
    FindControl<QRadioButton>(routing, CEmailGatewayRoutingPage::kIdFixed)->setChecked(true);
    // A leading plus sign and a blank are both refused. Commas and semicolons are accepted, so one
    // field can hold several numbers, stored exactly as typed.
    for (const char* bad : {"+447700900123", "0770 0900"}) {
      m_boxes.boxes.clear();
      FindControl<QLineEdit>(routing, CEmailGatewayRoutingPage::kIdFixedNumber)->setText(bad);
      EXPECT_FALSE(routing->OnKillActive());
      EXPECT_EQ(LastBox(m_boxes), "Phone number contains invalid charaters");
    }
    FindControl<QLineEdit>(routing, CEmailGatewayRoutingPage::kIdFixedNumber)
        ->setText("0770,0771;");
    Screenshot(&sheet, "advanced-routing");
    ASSERT_TRUE(sheet.SetActivePage(sheet.GetPage(1)));

    auto* access = static_cast<CEmailGatewayAccessControlPage*>(sheet.GetPage(1));
    QTreeWidget* list = access->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Domain");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Email");
    platform::ui::testing::OnNextModal([](QWidget* w) {
      FindControl<QPlainTextEdit>(w, CEmailAddressesDlg::kIdEntries)
          ->setPlainText(QStringLiteral("@corp.test\na@b@c.test, al ice@x.test"));
      static_cast<QDialog*>(w)->accept();
    });
    access->OnAdd();
    Screenshot(&sheet, "advanced-access-control");
    ASSERT_TRUE(sheet.SetActivePage(sheet.GetPage(2)));
    auto* poll = FindControl<QLineEdit>(sheet.GetPage(2), CEmailGatewayPOP3OptionsPage::kIdPeriod);
    EXPECT_EQ(poll->text(), "60");
    // One value below the range, one above it and one that is no number. The message checked
    // afterwards belongs to "abc", the last of them.
    for (const char* bad : {"5", "3601", "abc"}) {
      poll->setText(bad);
      EXPECT_FALSE(sheet.GetPage(2)->OnKillActive()) << bad;
    }
    EXPECT_EQ(LastBox(m_boxes), "Please enter an integer.");
    poll->setText("120");
    // Accepting collects the pages' values and marks the sheet as modified; saving them is a
    // separate step left to the caller.
    sheet.accept();
    ASSERT_TRUE(sheet.IsModified());
    sheet.SaveConfiguration();
  }
  EXPECT_EQ(Root("EmailGWOutgoingFixedNumberRouting"), "1");
  EXPECT_EQ(Root("EmailGWOutgoingFixedNumber"), "0770,0771;");
  EXPECT_EQ(Root("EmailGWAccessControlAllowedUsers"),
            "alice@x.test;corp.test;example.com;zed@x.test;");
  EXPECT_EQ(Root("EmailGWPop3PollPeriod"), "120000");

  // SMTP mode: the bind address.
  SetRoot("EmailGWOutgoingSMTPListeningAddress", "10.1.2.3");
  CEmailGatewayAdvancedOptionsPropSheet sheet("");
  sheet.AddPages(1);
  sheet.show();
  ASSERT_TRUE(sheet.SetActivePage(sheet.GetPage(2)));
  auto* smtp = static_cast<CEmailGatewaySMTPServerOptionsPage*>(sheet.GetPage(2));
  // The address has one edit for each of its four numbers, with index 0 on the left.
  EXPECT_EQ(smtp->Field(0)->text(), "10");
  EXPECT_EQ(smtp->Field(3)->text(), "3");
  Screenshot(&sheet, "advanced-smtp-server");
  smtp->Field(2)->clear();
  EXPECT_FALSE(smtp->OnKillActive());
  EXPECT_EQ(LastBox(m_boxes), "IP Address is invalid");
  smtp->Field(2)->setText("9");
  ASSERT_TRUE(smtp->OnApply());
  // Checked in the sheet's own configuration: OnApply moves the value there, and SaveConfiguration
  // is not called for this sheet.
  EXPECT_EQ(sheet.GetConfiguration().GetOutgoingSMTPListeningAddress(), "10.1.9.3");
  FindControl<QRadioButton>(smtp, CEmailGatewaySMTPServerOptionsPage::kIdAll)->click();
  ASSERT_TRUE(smtp->OnApply());
  EXPECT_EQ(sheet.GetConfiguration().GetOutgoingSMTPListeningAddress(), "");
}

}  // namespace
}  // namespace console::testing

namespace console::testing {
namespace {

// The page's test buttons through a real VelumoEmail on the private bus, with a loopback SMTP
// server and a private dovecot.
TEST_F(EmailPageTest, TestButtonsShowTheGatewaysAnswers) {
  // Replaces the recording gateway of the other tests with the real connection, so the buttons now
  // go over the bus.
  m_sheet->SetEmailGateway(std::make_unique<CEmailGatewayConnection>());
  // Nothing serves the gateway's name yet: the failure shows, the button is never silent.
  FindControl<QPushButton>(&Page(), Page::kIdTestSmtp)->click();
  ASSERT_FALSE(m_boxes.boxes.empty());
  EXPECT_EQ(m_boxes.boxes.back().text.rfind("An error has occured", 0), 0u) << LastBox(m_boxes);

  ::testpeers::SmtpPeer smtp;
  emailgw::testpeers::Pop3Peer pop3;
  // The peers run on ports of their own, so the gateway has to be told them through the settings,
  // which are written before its process starts.
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"InstalledPath", Dir()},
           {"OutgoingQueueEnabled", "0"},
           {"IncomingQueueEnabled", "0"},
           {"DSN", "none"},
           {"Username", ""},
           {"Password", ""},
           {"EmailGWSmtpServerPort", std::to_string(smtp.Port())},
           {"EmailGWPop3ServerPort", std::to_string(pop3.Port())}})
    SetRoot(name, value);
  // A first run registers the server and must exit with 0 before the second one is started to
  // serve.
  ASSERT_EQ(tools::testbus::RunProgram({VELUMO_TEST_EMAIL, "-RegServer"}, nullptr, {}, 30000), 0);
  tools::testbus::ChildProcess gateway(
      // Time-outs far beyond a loaded machine's POP3 login, below the test button's call.
      {VELUMO_TEST_EMAIL, "--mail-ms", "20000", "--pass-ms", "200", "--client-poll-ms", "100"});
  // The process needs time to reach the bus. Calls made before it owns its name could fail for
  // that reason alone.
  ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, 30000));
  // A local server lives while it has a client: this test stays one between the page's calls.
  std::shared_ptr<const platform::ipc::Contract> contract;
  ASSERT_TRUE(
      platform::ipc::Contract::Parse(kSMSEmailContractXml, emailgw::kSMSEmailInterface, contract)
          .Ok());
  std::shared_ptr<platform::ipc::Connection> connection;
  ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(connection).Ok());
  platform::ipc::Proxy client(connection, emailgw::kEmailGatewayBusName,
                              emailgw::kSMSEmailObjectPath, contract);
  platform::ipc::Args out;
  ASSERT_TRUE(client.Call("OutgoingProcessorStatus", {}, out).Ok());

  // Outgoing mail is off, so the POP3 test below shows that its button does not depend on that
  // switch.
  Fill(false, true, 0, "127.0.0.1", "", "127.0.0.1", "ops@x.test", "gw@x.test");
  Type(Page::kIdPop3Username, pop3.User());
  Type(Page::kIdPop3Password, pop3.Password());
  m_boxes.boxes.clear();
  FindControl<QPushButton>(&Page(), Page::kIdTestSmtp)->click();
  EXPECT_EQ(LastBox(m_boxes), "Successfully sent an email to ops@x.test");
  // The peer received the mail, so the success box rests on a real delivery and not merely on a
  // call that returned.
  EXPECT_EQ(smtp.WaitForMail(1).to, std::vector<std::string>{"ops@x.test"});
  FindControl<QPushButton>(&Page(), Page::kIdTestPop3)->click();
  EXPECT_EQ(LastBox(m_boxes), "Successfully Connected to POP3 server");
  // The test ran on what the page had just applied.
  EXPECT_EQ(Root("EmailGWPop3Username"), pop3.User());

  Type(Page::kIdPop3Password, "wrong");
  FindControl<QPushButton>(&Page(), Page::kIdTestPop3)->click();
  // Only the beginning is compared, since the rest of the message describes the particular
  // failure.
  EXPECT_EQ(LastBox(m_boxes).rfind("Failed Test: ", 0), 0u) << LastBox(m_boxes);
  RunPass(Page(), &CVelumoEmailPage::UpdateStatus);
  // "..." stands for a gateway that does not answer, so any other text shows that the status came
  // from the running one.
  EXPECT_NE(FindControl<QLineEdit>(&Page(), Page::kIdIncomingStatus)->text(), "...");
}

}  // namespace
}  // namespace console::testing

namespace console::testing {
namespace {

// A console that can only read the store shows the values, disables the controls, writes
// nothing and does not refresh the gateway.
TEST_F(ConsoleTest, ReadOnlyEmailPageDoesNothing) {
  SetRoot("EmailGWPop3Server", "pop.example");
  platform::registry::SetStorePath("");
  MakeReadOnlyForOthers();
  using namespace platform::registry::testsupport;
  const pid_t child = Spawn([this] {
    DropPrivileges();
    // Set after the privileges are dropped, so the store is opened with the reduced rights and the
    // sheet sees it as read-only.
    platform::registry::SetStorePath(StoreFile());
    auto sheet = MakeSheet();
    if (!sheet->IsReadOnly()) return 1;
    sheet->show();
    CVelumoEmailPage& page = sheet->GetEmailPage();
    if (!sheet->SetActivePage(&page)) return 2;
    auto* server = FindControl<QLineEdit>(&page, CVelumoEmailPage::kIdPop3Server);
    if (server->text() != "pop.example" || server->isEnabled()) return 3;
    // setText changes even a disabled edit. With SetModified it imitates a pending change, so the
    // apply has something it must decline to write.
    server->setText("changed.example");
    page.SetModified();
    // In a read-only sheet Apply still reports success; it just does nothing.
    if (!sheet->PressApply()) return 4;
    // Tested in the child, because its recorded calls are in its own copy of the memory and the
    // parent would see none.
    return m_gateway->calls.empty() ? 0 : 5;
  });
  EXPECT_EQ(ExitCode(child), 0);
  platform::registry::SetStorePath(StoreFile());
  EXPECT_EQ(Root("EmailGWPop3Server"), "pop.example");
  // An ordinary apply writes the protocol, so its absence shows that the page wrote nothing at
  // all.
  EXPECT_EQ(Root("EmailGWOutgoingProtocol"), "<missing>");
}

}  // namespace
}  // namespace console::testing
