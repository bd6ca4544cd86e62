/*
 * Edits where queued messages are kept and the data source used for it. BuildPage opens the
 * product's registry key, loads the members from it and fills the controls; OnApply writes through
 * the same open key, so BuildPage has to run first. After that the controls lead: the button
 * handlers, OnKillActive and OnApply call TakeControls before they use the members, so tests and
 * table creation work with values not yet saved. The sheet pointer must be set before BuildPage,
 * which asks it for the read-only state.
 */
#include "console/CVelumoConfigPage.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/ConsoleTables.h"
#include "console/DataSourceActions.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::ControlKind;
using platform::ui::FindControl;

CVelumoConfigPage::CVelumoConfigPage() : PropertyPage(QStringLiteral("Queuing")) {}

void CVelumoConfigPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QStringLiteral("Select storage location for queued messages:"), this);
  caption->setObjectName(QString::number(kIdCaption));
  layout->addWidget(caption);
  auto* memory = new QRadioButton(QStringLiteral("Store messages in Memory"), this);
  memory->setObjectName(QString::number(kIdMemory));
  auto* database =
      new QRadioButton(QStringLiteral("Store messages in Database (Recommended)"), this);
  database->setObjectName(QString::number(kIdDatabase));
  layout->addWidget(memory);
  layout->addWidget(database);
  platform::ui::AddGroup(this, layout, QStringLiteral("Database Settings"),
                         {{"DSN:", kIdDsn, ControlKind::Edit},
                          {"Username:", kIdUsername, ControlKind::Edit},
                          {"Password:", kIdPassword, ControlKind::PasswordEdit}});
  platform::ui::AddButtonRow(this, layout,
                             {{kIdTest, "1. Test Connection"}, {kIdCreate, "2. Create Tables"}});
  layout->addStretch();
}

void CVelumoConfigPage::BuildPage() {
  // One try covers all the reads, so the first failure ends them and the later members keep their
  // initial values. If reading the password throws, for example, the DSN is shown but password and
  // user name stay empty.
  try {
    m_root.OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath);
    const HKEY key = m_root.GetKey();
    // Two stored flags feed one choice, and either of them being "1" selects the database. Flags
    // of "0" and "1" thus show as database, and the next OK or Apply writes "1" to both.
    m_database = m_root.GetParameter(key, "OutgoingQueueEnabled", true, "", false) == "1" ||
                 m_root.GetParameter(key, "IncomingQueueEnabled", true, "", false) == "1";
    m_dsn = m_root.GetParameter(key, "DSN", true, "", false);
    // Must stay paired with SetProtectedParameter in OnApply; the other values are read and
    // written as plain parameters.
    m_password = m_root.GetProtectedParameter(key, "Password", true, "", false);
    m_username = m_root.GetParameter(key, "Username", true, "", false);
  } catch (...) {
    ShowCurrentError("");
  }
  const bool readOnly = m_sheet->IsReadOnly();
  for (int id : {kIdMemory, kIdDatabase, kIdDsn, kIdUsername, kIdPassword}) {
    // OnStorageChange leaves the enabling alone on a read-only sheet, so what is disabled here
    // stays disabled.
    if (readOnly) FindControl<QWidget>(this, id)->setEnabled(false);
  }
  auto* memory = FindControl<QRadioButton>(this, kIdMemory);
  auto* database = FindControl<QRadioButton>(this, kIdDatabase);
  (m_database ? database : memory)->setChecked(true);
  FindControl<QLineEdit>(this, kIdDsn)->setText(QString::fromStdString(m_dsn));
  FindControl<QLineEdit>(this, kIdUsername)->setText(QString::fromStdString(m_username));
  FindControl<QLineEdit>(this, kIdPassword)->setText(QString::fromStdString(m_password));

  // clicked and textEdited come only from the user, not from the setChecked and setText calls
  // above. The call at the end of the method therefore sets the first enabling of the edits.
  connect(memory, &QRadioButton::clicked, this, [this] { OnStorageChange(); });
  connect(database, &QRadioButton::clicked, this, [this] { OnStorageChange(); });
  for (int id : {kIdDsn, kIdUsername, kIdPassword}) {
    connect(FindControl<QLineEdit>(this, id), &QLineEdit::textEdited, this,
            [this] { OnStorageChange(); });
  }
  connect(FindControl<QPushButton>(this, kIdTest), &QPushButton::clicked, this,
          [this] { OnTestConnection(); });
  connect(FindControl<QPushButton>(this, kIdCreate), &QPushButton::clicked, this,
          [this] { OnCreateTables(); });
  OnStorageChange();
}

void CVelumoConfigPage::TakeControls() {
  m_database = FindControl<QRadioButton>(this, kIdDatabase)->isChecked();
  m_dsn = FindControl<QLineEdit>(this, kIdDsn)->text().toStdString();
  m_username = FindControl<QLineEdit>(this, kIdUsername)->text().toStdString();
  m_password = FindControl<QLineEdit>(this, kIdPassword)->text().toStdString();
}

// With memory storage the three edits are disabled but keep their texts, so choosing the database
// again brings them back, and OnApply stores them in either mode.
void CVelumoConfigPage::OnStorageChange() {
  if (!m_sheet->IsReadOnly()) {
    TakeControls();
    for (int id : {kIdDsn, kIdUsername, kIdPassword})
      FindControl<QWidget>(this, id)->setEnabled(m_database);
  }
  SetModified();
}

void CVelumoConfigPage::OnTestConnection() {
  TakeControls();
  // The empty action means that no work is done on the connection beyond opening it.
  console::RunOnDataSource(this, m_dsn, m_username, m_password, {}, "Connected OK");
}

void CVelumoConfigPage::OnCreateTables() {
  // Asked before anything else, so answering No leaves both the members and the database
  // untouched.
  if (!platform::ui::AskYesNo(
          this,
          "Are you sure you want to create tables?\n\nWARNING: Existing tables will be deleted",
          kConsoleTitle))
    return;
  TakeControls();
  console::RunOnDataSource(
      this, m_dsn, m_username, m_password,
      [this](platform::db::Connection& connection) {
        // The prefix is empty unless SetTablePrefix was called.
        console::CreateQueueTables(connection, m_tablePrefix);
      },
      "Tables Created");
}

// Returning false keeps the user on the page. Memory storage needs no data source and passes at
// once. For the database a connection is opened and closed again on each attempt to leave, even if
// nothing was changed; whether the queue tables exist is not checked.
bool CVelumoConfigPage::OnKillActive() {
  TakeControls();
  if (!m_database) return true;
  try {
    console::OpenDataSource(m_dsn, m_username, m_password)->Close();
    return true;
  } catch (...) {
    platform::ui::ShowMessage(this,
                              "Unable to connect to Data Source.\n\nPlease correct the problem or "
                              "select 'Store messages in Memory'",
                              kConsoleTitle, platform::ui::MessageIcon::Warning);
    return false;
  }
}

bool CVelumoConfigPage::OnApply() {
  if (m_sheet->IsReadOnly()) return true;
  TakeControls();
  try {
    const HKEY key = m_root.GetKey();
    // Both queues get the same flag, so the page cannot store one queue in memory and the other in
    // the database.
    const std::string flag = m_database ? "1" : "0";
    m_root.SetParameter(key, "OutgoingQueueEnabled", flag);
    m_root.SetParameter(key, "IncomingQueueEnabled", flag);
    m_root.SetParameter(key, "DSN", m_dsn);
    m_root.SetProtectedParameter(key, "Password", m_password);
    m_root.SetParameter(key, "Username", m_username);
  } catch (...) {
    ShowCurrentError("");
    return false;
  }
  // Reached only when all five values are written. After a failed write the earlier values remain
  // in the registry, but the engine is not asked to reload and the page reports failure.
  m_sheet->RefreshSMSEngineConfiguration();
  return true;
}
