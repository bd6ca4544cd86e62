/*
 * Shows the health monitor's settings and collects the changes in the dialog's own configuration
 * object. The constructor loads that object and fills the list, one row per target, with the
 * target's id kept in the row. The two sub-dialogs get their values from the object and, when
 * accepted, put them back into it. Nothing is saved until accept, so Cancel drops the changes of
 * accepted sub-dialogs too.
 */
#include "console/CSystemMonitorDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/CMonitoringSettingsDlg.h"
#include "console/COperatorEmailSettingsDlg.h"
#include "console/ConsoleErrors.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

CSystemMonitorDlg::CSystemMonitorDlg(QWidget* owner, CEmailGatewayConnection& gateway)
    : QDialog(owner), m_gateway(gateway) {
  setWindowTitle(QStringLiteral("Velumo System Montor"));
  auto* layout = new QVBoxLayout(this);
  auto* enable = new QCheckBox(QStringLiteral("Enable Velumo System Monitoring"), this);
  enable->setObjectName(QString::number(kIdEnable));
  layout->addWidget(enable);
  auto* intro =
      new QLabel(QStringLiteral("Velumo can notify you by email if there are any problems "
                                "with the Velumo system or any of the SMS transports."),
                 this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* items = new QGroupBox(QStringLiteral("Monitored Items"), this);
  auto* itemsLayout = new QVBoxLayout(items);
  auto* list = new QTreeWidget(this);
  list->setObjectName(QString::number(kIdList));
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Monitored")});
  list->setColumnWidth(0, 340);
  list->setColumnWidth(1, 65);
  list->setMinimumSize(430, 150);
  itemsLayout->addWidget(list);
  platform::ui::AddButtonRow(this, itemsLayout, {{kIdEdit, "Edit..."}}, true);
  layout->addWidget(items);

  auto* email = new QGroupBox(QStringLiteral("Operator Email Settings"), this);
  auto* emailLayout = new QHBoxLayout(email);
  auto* note = new QLabel(
      QStringLiteral("These settings are used by Velumo to send notifications of any failures."),
      this);
  note->setWordWrap(true);
  emailLayout->addWidget(note, 1);
  auto* configure = new QPushButton(QStringLiteral("Configure Email..."), this);
  configure->setObjectName(QString::number(kIdConfigureEmail));
  // A push button in a QDialog is auto-default unless told otherwise; this keeps Enter from
  // opening the e-mail settings.
  configure->setAutoDefault(false);
  emailLayout->addWidget(configure);
  layout->addWidget(email);
  platform::ui::AddOkCancel(this, layout);

  connect(enable, &QCheckBox::clicked, this, [this] { UpdateControls(); });
  connect(FindControl<QPushButton>(this, kIdEdit), &QPushButton::clicked, this,
          [this] { OnEditTarget(); });
  // The handler works on the selection, not on the item passed by the signal; the double-click has
  // already selected its row. A disabled list gets no mouse events, so this path is closed while
  // monitoring is off.
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEditTarget(); });
  connect(configure, &QPushButton::clicked, this, [this] { OnConfigureEmail(); });

  // A failed load is reported but does not stop the dialog from opening; the controls then show
  // whatever the configuration object holds.
  try {
    m_configuration.Load();
  } catch (...) {
    ShowCurrentError("");
  }
  FillList();
  enable->setChecked(m_configuration.GetEnabled());
  // setChecked does not emit clicked, so the first enabling has to be done by hand, after the
  // check box has its loaded state.
  UpdateControls();
}

void CSystemMonitorDlg::SetMonitoredText(QTreeWidgetItem* row, bool enabled) {
  row->setText(1, enabled ? QStringLiteral("Yes") : QStringLiteral("No"));
}

// The list owns its rows: clear deletes the old ones, and each new row is added by being
// constructed with the list as its parent.
void CSystemMonitorDlg::FillList() {
  auto* list = FindControl<QTreeWidget>(this, kIdList);
  list->clear();
  for (int id : m_configuration.GetTargetIds()) {
    const auto target = m_configuration.GetTargetInfo(id);
    auto* row = new QTreeWidgetItem(list, {QString::fromStdString(target.m_displayName)});
    // The id in the user role is the only link from a row back to its target; OnEditTarget reads
    // it from column 0, so both places must use the same column and role.
    row->setData(0, Qt::UserRole, id);
    SetMonitoredText(row, target.m_enabled);
  }
}

// OK and Cancel are not touched, so switching the monitoring off can still be saved. The targets'
// own settings stay as they are in the configuration.
void CSystemMonitorDlg::UpdateControls() {
  const bool on = FindControl<QCheckBox>(this, kIdEnable)->isChecked();
  for (int id : {kIdList, kIdEdit, kIdConfigureEmail})
    FindControl<QWidget>(this, id)->setEnabled(on);
}

void CSystemMonitorDlg::OnEditTarget() {
  auto* list = FindControl<QTreeWidget>(this, kIdList);
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  // The Edit button is usable without a selected row; the click then does nothing.
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.front();
  const int id = row->data(0, Qt::UserRole).toInt();
  CMonitoringSettingsDlg dialog(this);
  dialog.SetTarget(m_configuration.GetTargetInfo(id));
  if (dialog.exec() != QDialog::Accepted) return;
  // Changes only the configuration in memory, then the text of this one row. Without a refill the
  // selection survives, and the row pointer stays valid because FillList runs only in the
  // constructor.
  m_configuration.SetTargetSettings(id, dialog.Enabled(), dialog.RepeatDelaySecs());
  SetMonitoredText(row, dialog.Enabled());
}

void CSystemMonitorDlg::OnConfigureEmail() {
  COperatorEmailSettingsDlg dialog(this, m_gateway);
  // The values are given by position, so their order must follow the fields of Values; the
  // recipient comes before the sender.
  COperatorEmailSettingsDlg::Values values{
      m_configuration.GetSmtpServerAddress(),  m_configuration.GetSmtpServerPort(),
      m_configuration.GetSmtpServerUsername(), m_configuration.GetSmtpServerPassword(),
      m_configuration.GetToAddress(),          m_configuration.GetFromAddress()};
  dialog.SetValues(values);
  if (dialog.exec() != QDialog::Accepted) return;
  values = dialog.GetValues();
  m_configuration.SetSmtpServerAddress(values.smtpServer);
  m_configuration.SetSmtpServerPort(values.port);
  m_configuration.SetSmtpServerUsername(values.username);
  m_configuration.SetSmtpServerPassword(values.password);
  m_configuration.SetToAddress(values.toAddress);
  m_configuration.SetFromAddress(values.fromAddress);
}

// The master switch is copied into the configuration only here; clicks on it merely enable or
// disable controls. If Save throws, the dialog stays open with all changes still in memory, so OK
// can be tried again.
void CSystemMonitorDlg::accept() {
  m_configuration.SetEnabled(FindControl<QCheckBox>(this, kIdEnable)->isChecked());
  try {
    m_configuration.Save();
  } catch (...) {
    ShowCurrentError("");
    return;
  }
  QDialog::accept();
}
