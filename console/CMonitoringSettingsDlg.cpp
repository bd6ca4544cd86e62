/*
 * Edits the monitoring switch and the alert repetition of one health monitor target. SetTarget
 * fills the controls and must come before the dialog is shown; after OK, Enabled and
 * RepeatDelaySecs give the result, which the caller applies. The delay is held in seconds and
 * shown in minutes, with 0 seconds meaning no reminder. UpdateControls greys the repetition
 * controls for targets that are not of the state kind.
 */
#include "console/CMonitoringSettingsDlg.h"
#include "console/ConsoleStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

CMonitoringSettingsDlg::CMonitoringSettingsDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Monitoring Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* settings = new QGroupBox(QStringLiteral("Monitoring Settings"), this);
  auto* grid = new QGridLayout(settings);
  // The text before the box, in the labels' column, and the box in the values' column.
  auto* enableLabel = new QLabel(QStringLiteral("Enable Monitoring:"), this);
  grid->addWidget(enableLabel, 0, 0);
  auto* enable = new QCheckBox(this);
  enable->setObjectName(QString::number(kIdEnable));
  // The check box has no text of its own, so it borrows the label's text as the name given to
  // assistive tools.
  enable->setAccessibleName(enableLabel->text());
  enableLabel->setBuddy(enable);
  grid->addWidget(enable, 0, 1);
  // Adds a caption and an empty value label that SetTarget fills by id. The caption is aligned to
  // the top because a long value wraps over several lines.
  auto text = [&](int row, const char* label, int id) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0, Qt::AlignTop);
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(id));
    value->setWordWrap(true);
    value->setMinimumWidth(300);
    grid->addWidget(value, row, 1);
  };
  text(1, "Name:", kIdName);
  text(2, "Description:", kIdDescription);
  layout->addWidget(settings);

  auto* repetition = new QGroupBox(QStringLiteral("Alert Repetition"), this);
  auto* r = new QGridLayout(repetition);
  auto* note = new QLabel(
      QStringLiteral("Velumo can send you reminder if an error condition is not cleared. "), this);
  note->setWordWrap(true);
  r->addWidget(note, 0, 0, 1, 3);
  auto* none = new QRadioButton(QStringLiteral("Do not send reminder for this item"), this);
  none->setObjectName(QString::number(kIdNoReminder));
  r->addWidget(none, 1, 0, 1, 3);
  auto* repeat =
      new QRadioButton(QStringLiteral("Send repeated alerts if the fault is not cleared"), this);
  repeat->setObjectName(QString::number(kIdRepeat));
  r->addWidget(repeat, 2, 0, 1, 3);
  r->addWidget(new QLabel(QStringLiteral("Every"), this), 3, 0);
  auto* minutes = new QLineEdit(this);
  minutes->setObjectName(QString::number(kIdMinutes));
  minutes->setMaximumWidth(80);
  r->addWidget(minutes, 3, 1);
  r->addWidget(new QLabel(QStringLiteral("Minutes"), this), 3, 2);
  r->setColumnStretch(2, 1);
  layout->addWidget(repetition);
  platform::ui::AddOkCancel(this, layout);

  // toggled also fires when SetTarget checks a button in code, so the minutes field follows both
  // the user and the loaded target.
  connect(none, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(repeat, &QRadioButton::toggled, this, [this] { UpdateControls(); });
}

void CMonitoringSettingsDlg::SetTarget(const CVelumoHealthMonitorConfigurationTargetInfo& target) {
  // Set before the radio buttons, because checking one of them runs UpdateControls, which reads
  // m_kind.
  m_kind = target.m_kind;
  FindControl<QLabel>(this, kIdName)->setText(QString::fromStdString(target.m_displayName));
  FindControl<QLabel>(this, kIdDescription)->setText(QString::fromStdString(target.m_description));
  FindControl<QCheckBox>(this, kIdEnable)->setChecked(target.m_enabled);
  const bool repeats = target.m_repeatDelaySecs != 0;
  FindControl<QRadioButton>(this, repeats ? kIdRepeat : kIdNoReminder)->setChecked(true);
  // 5400 seconds shows as 90. Without repetition the field gets 60, a valid value that lets accept
  // pass and serves as a starting point if the user turns repetition on.
  FindControl<QLineEdit>(this, kIdMinutes)
      ->setText(QString::number(repeats ? target.m_repeatDelaySecs / 60 : 60));
  // Needed for a call in which the right button was already checked: toggled does not fire then,
  // though the kind may have changed.
  UpdateControls();
}

void CMonitoringSettingsDlg::UpdateControls() {
  const bool state = m_kind == htkState;
  FindControl<QWidget>(this, kIdNoReminder)->setEnabled(state);
  FindControl<QWidget>(this, kIdRepeat)->setEnabled(state);
  // The minutes can be edited only for a state target with repetition selected.
  FindControl<QWidget>(this, kIdMinutes)
      ->setEnabled(state && FindControl<QRadioButton>(this, kIdRepeat)->isChecked());
}

void CMonitoringSettingsDlg::accept() {
  // The range is checked even when no reminder is chosen or the field is grey. On failure the
  // dialog stays open and the results keep their former values.
  const int minutes =
      platform::ui::ReadSignedNumber(FindControl<QLineEdit>(this, kIdMinutes)->text());
  if (minutes < kMinMinutes || minutes > kMaxMinutes) {
    platform::ui::ShowMessage(this, "Please enter an integer between 1 and 1500.", kConsoleTitle,
                              platform::ui::MessageIcon::Warning);
    FindControl<QLineEdit>(this, kIdMinutes)->setFocus();
    return;
  }
  m_enabled = FindControl<QCheckBox>(this, kIdEnable)->isChecked();
  // The checked button counts even while disabled, so a target that is not of the state kind keeps
  // its repetition. 90 minutes becomes 5400 seconds, and the largest entry, 1500, gives 90000.
  m_repeatDelaySecs = FindControl<QRadioButton>(this, kIdRepeat)->isChecked() ? minutes * 60 : 0;
  QDialog::accept();
}
