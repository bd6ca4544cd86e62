/*
 * Puts the setup wizard together: its pages share one settings model, and what follows the active
 * page is worked out from that model. The constructor sets the flow callback, prepares the three
 * e-mail host pages and then loads the stored settings into the model. Whenever the model's
 * pageFlowChanged is called, RebuildPageFlow drops the pages after the active one and adds those
 * that the current choices ask for. The e-mail controls and the last page work with one gateway,
 * which SetEmailGateway exchanges for all of them together.
 */
#include "wizard/CVelumoSetupWizardPropSheet.h"

#include <QAction>
#include <QMenu>

#include "console/CAboutDlg.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/WizardErrors.h"

CVelumoSetupWizardPropSheet::CVelumoSetupWizardPropSheet()
    : WizardSheet(QString::fromUtf8(CVelumoWizardPropPage::kCaption)) {
  m_model.pageFlowChanged = [this] { RebuildPageFlow(); };
  m_usage.setObjectName("usage");
  m_sendChoice.setObjectName("send-choice");
  m_sendSetup.setObjectName("send-setup");
  m_receiveChoice.setObjectName("receive-choice");
  m_receiveSetup.setObjectName("receive-setup");
  m_startup.setObjectName("startup");
  m_test.setObjectName("test");
  struct Host {
    CVelumoControlHostPropPage& page;
    CSettingsCtrl& control;
    const char* title;
  };
  for (const Host& h :
       {Host{m_pop3Host, m_pop3Ctrl, "Please enter details of your POP3 server"},
        Host{m_smtpListenerHost, m_smtpListenerCtrl,
             "Please enter SMTP Server settings for Velumo"},
        Host{m_smtpServerHost, m_smtpServerCtrl, "Please enter details of your SMTP server"}}) {
    h.control.SetBackgroundColor(5);
    h.control.SetEmailConfiguration(&m_model.emailConfiguration);
    h.page.SetSettingsCtrl(&h.control);
    h.page.SetTitle(QString::fromUtf8(h.title));
  }
  SetEmailGateway(std::make_unique<CEmailGatewayConnection>());
  // The window menu stands in for the system menu.
  Menu()->addSeparator();
  QAction* about = Menu()->addAction(QStringLiteral("&About Velumo Setup Wizard..."));
  about->setObjectName(QString::number(kCmdAbout));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  // The loads run in sequence, so an exception that leaves one of them skips those after it. The
  // missing-value error is caught inside for that reason: a new store still gets its e-mail
  // settings and transport selection read.
  Guarded("CVelumoSetupWizardPropSheet::CVelumoSetupWizardPropSheet", [this] {
    try {
      m_model.systemConfiguration.Load();
    } catch (const platform::com::ComError& e) {
      // A store not set up yet lacks the installer's values (InstalledPath, DSN, ...): the
      // wizard's normal starting point. Everything else was read, missing values as defaults.
      if (e.Error() != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) throw;
    }
    m_model.emailConfiguration.Load();
    CVelumoConfigHelper helper;
    helper.LoadTransportSelection(m_model);
    helper.LoadEmailIntegration(m_model);
  });
}

// The callback captures this sheet. The model is declared before the pages and so outlives them;
// clearing the callback first keeps a page's teardown from rebuilding the flow of a half-destroyed
// sheet.
CVelumoSetupWizardPropSheet::~CVelumoSetupWizardPropSheet() { m_model.pageFlowChanged = nullptr; }

void CVelumoSetupWizardPropSheet::ShowAbout() {
  CAboutDlg about(this, QString::fromUtf8(CVelumoWizardPropPage::kCaption));
  about.exec();
}

void CVelumoSetupWizardPropSheet::SetEmailGateway(
    std::unique_ptr<CEmailGatewayConnection> gateway) {
  // This gives up the sheet's hold on the previous gateway. The last page keeps only a bare
  // pointer, so it has to be given the new one in the same call.
  m_gateway = std::move(gateway);
  for (CSettingsCtrl* control :
       {static_cast<CSettingsCtrl*>(&m_pop3Ctrl), static_cast<CSettingsCtrl*>(&m_smtpListenerCtrl),
        static_cast<CSettingsCtrl*>(&m_smtpServerCtrl)})
    control->SetEmailGateway(m_gateway);
  m_complete.SetEmailGateway(m_gateway.get());
}

// Returns the index the page had before the call, so -1 means that it was added just now.
int CVelumoSetupWizardPropSheet::AddPageOnce(platform::ui::WizardPage* page) {
  const int index = GetPageIndex(page);
  if (index == -1) AddPage(page);
  return index;
}

void CVelumoSetupWizardPropSheet::RebuildPageFlow() {
  const int active = GetActiveIndex();
  // Runs from the end because each removal would shift the indexes of the pages behind it. With 6
  // pages and active index 2, it removes 5, 4 and 3.
  for (int i = PageCount() - 1; i > active; --i) RemovePage(GetPage(i));
  const WizardSettings& m = m_model;
  AddPageOnce(&m_usage);
  if (m.send) {
    AddPageOnce(&m_sendChoice);
    AddPageOnce(&m_sendSetup);
  }
  if (m.receive) {
    AddPageOnce(&m_receiveChoice);
    // With send and receive both on and sendTransport 1, the receive choice page is followed
    // directly by the dialling rules. With sendTransport 3, or with send off, the receive setup
    // page comes between them.
    if (!(m.send && (m.sendTransport == 1 || m.sendTransport == 2))) AddPageOnce(&m_receiveSetup);
  }
  AddPageOnce(&m_diallingRules);
  AddPageOnce(&m_startup);
  AddPageOnce(&m_test);
  AddPageOnce(&m_emailOptions);
  if (m.emailIntegration) {
    AddPageOnce(&m_emailConnectivity);
    // Only exactly "SMTP" selects the listener.
    if (const_cast<WizardSettings&>(m).emailConfiguration.GetOutgoingProtocol() == "SMTP") {
      AddPageOnce(&m_smtpListenerHost);
    } else {
      AddPageOnce(&m_pop3Host);
    }
    AddPageOnce(&m_smtpServerHost);
  }
  AddPageOnce(&m_complete);
}
