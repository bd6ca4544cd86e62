/*
 * Runs the console window: it opens the product key, loads the configuration, hands itself to the
 * pages and switches between four and seven of them. Initialise has to come before OnInitDialog,
 * which reads the stored mode through the key and may add the three advanced pages. Menu entry and
 * button both end in SetAdvancedMode, so that pages, button text, check mark and stored value
 * change together. Pages call back into the sheet for configuration, root values and reload
 * requests.
 */
#include "console/CVelumoPropSheet.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "console/CAboutDlg.h"
#include "console/CVelumoAdvancedPage.h"
#include "console/CVelumoConfigPage.h"
#include "console/CVelumoEmailPage.h"
#include "console/CVelumoHandsetPage.h"
#include "console/CVelumoLoggingPage.h"
#include "console/CVelumoScriptsPage.h"
#include "console/CVelumoStatusPage.h"
#include "console/ConsoleStrings.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/config/CConfigVelumo.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/CallerRights.h"

std::string CVelumoPropSheet::ReadOnlyNotice() {
  return std::string("Read-only: changes need root or the group ") +
         platform::ipc::kAdministratorsGroup + "; sending needs the group " +
         platform::ipc::kUsersGroup + ".";
}

CVelumoPropSheet::CVelumoPropSheet()
    : PropertySheet(QString::fromUtf8(kConsoleTitle)),
      m_server(std::make_unique<CVelumoServerConnection>()),
      m_gateway(std::make_unique<CEmailGatewayConnection>()),
      m_status(std::make_unique<CVelumoStatusPage>()),
      m_transports(std::make_unique<CVelumoHandsetPage>()),
      m_email(std::make_unique<CVelumoEmailPage>()),
      m_logging(std::make_unique<CVelumoLoggingPage>()),
      m_queuing(std::make_unique<CVelumoConfigPage>()),
      m_scripts(std::make_unique<CVelumoScriptsPage>()),
      m_advancedPage(std::make_unique<CVelumoAdvancedPage>()) {
  // Set before the pages are given the sheet, so that none of them can reach this connection
  // without the limit.
  m_server->SetCallTimeout(kCallTimeoutMs);
}

// The page pointers are members and are destroyed before the base class, so the frame must drop
// its pages here. Going from the last index down keeps the remaining indexes valid as the count
// shrinks.
CVelumoPropSheet::~CVelumoPropSheet() {
  // The pages go before the frame lets go of them (the frame hands them back first).
  for (int i = PageCount() - 1; i >= 0; --i) RemovePage(GetPage(i));
}

bool CVelumoPropSheet::Initialise() {
  try {
    m_root.OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath);
  } catch (...) {
    // Neither writable nor readable: the pages' reads fail and show their defaults.
  }
  // A key that could not be opened at all counts as read-only too, so pages that test IsReadOnly
  // do not try to write.
  m_readOnly = m_root.GetKey() == nullptr || m_root.IsReadOnly();
  if (m_readOnly) SetNotice(QString::fromStdString(ReadOnlyNotice()));
  try {
    m_configuration.Load();
  } catch (...) {
  }
  // All seven pages get the sheet before the first AddPage, including the three that are added
  // only in advanced mode, because pages use the pointer without a null check.
  m_status->SetPropSheet(this);
  m_scripts->SetPropSheet(this);
  m_advancedPage->SetPropSheet(this);
  m_email->SetPropSheet(this);
  m_transports->SetPropSheet(this);
  m_logging->SetPropSheet(this);
  m_queuing->SetPropSheet(this);
  AddPage(m_status.get());
  AddPage(m_transports.get());
  AddPage(m_email.get());
  AddPage(m_logging.get());
  return true;
}

void CVelumoPropSheet::OnInitDialog() {
  Menu()->addSeparator();
  QAction* about = Menu()->addAction(tr("&About Velumo..."));
  about->setObjectName(QString::number(kCmdAbout));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  m_showAdvanced = Menu()->addAction(tr("Show Advanced Options"));
  m_showAdvanced->setObjectName(QString::number(kCmdShowAdvanced));
  m_showAdvanced->setCheckable(true);
  // The check mark follows the mode: the click's own toggle is undone before the mode changes.
  connect(m_showAdvanced, &QAction::triggered, this,
          [this](bool) { SetAdvancedMode(!m_advanced); });

  m_advancedButton = AddSheetButton(kIdAdvancedButton, QStringLiteral("&Advanced"));
  // The button's text is its state: "&Advanced" asks for advanced mode, while "&Simple" makes the
  // comparison false and asks for simple mode.
  connect(m_advancedButton, &QPushButton::clicked, this,
          [this] { SetAdvancedMode(m_advancedButton->text() == QStringLiteral("&Advanced")); });

  bool advanced = false;
  if (m_root.GetKey()) {
    try {
      // Only the exact text "1" selects advanced mode; a failed read leaves simple mode.
      advanced = RegGetStringValue(m_root.GetKey(), "ShowAdvancedOptions", false) == "1";
    } catch (...) {
    }
  }
  // Comes last because switching to advanced mode uses the button created above. With false at
  // startup no page changes; only the check mark and the status page's button are set.
  SetAdvancedMode(advanced);
}

void CVelumoPropSheet::SetAdvancedMode(bool advanced) {
  m_status->ShowSystemMonitoringButton(advanced);
  ApplyAdvancedMode(advanced);
}

// Acts only on a real change of mode, so a repeated call neither adds a page twice nor removes one
// that is not there.
void CVelumoPropSheet::ApplyAdvancedMode(bool advanced) {
  if (advanced && !m_advanced) {
    m_advancedButton->setText(QStringLiteral("&Simple"));
    AddPage(m_queuing.get());
    AddPage(m_scripts.get());
    AddPage(m_advancedPage.get());
    try {
      // A failed write is ignored: with a read-only key the mode still changes for this session
      // but is not remembered.
      SetRootValue("ShowAdvancedOptions", "1");
    } catch (...) {
    }
  } else if (!advanced && m_advanced) {
    m_advancedButton->setText(QStringLiteral("&Advanced"));
    RemovePage(m_queuing.get());
    RemovePage(m_scripts.get());
    RemovePage(m_advancedPage.get());
    try {
      SetRootValue("ShowAdvancedOptions", "0");
    } catch (...) {
    }
  }
  // Updated after the branches, since both compare the requested mode with the previous one.
  m_advanced = advanced;
  // setChecked does not emit triggered, so syncing the check mark does not call back into
  // SetAdvancedMode.
  if (m_showAdvanced) m_showAdvanced->setChecked(advanced);
}

void CVelumoPropSheet::SetRootValue(const std::string& name, const std::string& value) {
  m_root.SetParameter(m_root.GetKey(), name, value);
}

// Every failure of a reload request goes to the event log only.
void CVelumoPropSheet::RefreshSMSEngineConfiguration() {
  CallWithEventLogLadder("CVelumoPropSheet::RefreshSMSEngineConfiguration", [this] {
    std::shared_ptr<engine::SMSEngineProxy> engine = m_server->GetServer();
    // Having no server is not an error here: the request is dropped without a log entry.
    if (!engine) return;
    // A failed status is turned into an exception so that the surrounding ladder handles it like
    // any other failure.
    if (auto status = engine->RefreshConfiguration(); !status.Ok()) {
      ThrowCOMError(status.hr, status.description);
    }
  });
}

void CVelumoPropSheet::RefreshEmailGatewayConfiguration() {
  CallWithEventLogLadder("CVelumoPropSheet::RefreshEmailGatewayConfiguration",
                         [this] { m_gateway->RefreshConfiguration(); });
}

// A worker that holds the earlier connection through SharedEmailGateway keeps it alive after this
// replacement.
void CVelumoPropSheet::SetEmailGateway(std::unique_ptr<CEmailGatewayConnection> gateway) {
  m_gateway = std::move(gateway);
}

void CVelumoPropSheet::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}
