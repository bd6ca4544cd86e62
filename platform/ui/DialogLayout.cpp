/*
 * Builds dialog controls from row tables and reads numbers typed into them. Each control gets its
 * decimal id as object name, and that name is the link between the steps: AddOkCancel lets
 * AddButtonRow create the buttons, then finds them by id to connect them. Widgets are owned
 * through Qt's parent tree, so nothing here deletes them.
 */
#include "platform/ui/DialogLayout.h"

#include <algorithm>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace platform::ui {
namespace {

QWidget* MakeControl(QWidget* dialog, const ControlRow& row) {
  QWidget* control = nullptr;
  switch (row.kind) {
    case ControlKind::Edit:
    case ControlKind::DigitsEdit:
    case ControlKind::PasswordEdit: {
      auto* edit = new QLineEdit(dialog);
      if (row.kind == ControlKind::PasswordEdit) edit->setEchoMode(QLineEdit::Password);
      if (row.kind == ControlKind::DigitsEdit) {
        // The pattern also accepts an empty text, so the field can be cleared; signs and blanks
        // are refused. The edit owns the validator.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
      }
      if (row.maxLength > 0) edit->setMaxLength(row.maxLength);
      control = edit;
      break;
    }
    case ControlKind::DropDown:
      control = new QComboBox(dialog);
      break;
    case ControlKind::CheckBox:
      control = new QCheckBox(QString::fromUtf8(row.text), dialog);
      break;
    case ControlKind::PushButton:
      control = new QPushButton(QString::fromUtf8(row.text), dialog);
      break;
    case ControlKind::CentredText: {
      // Starts empty; a row's text is used only for check boxes and push buttons.
      auto* label = new QLabel(dialog);
      label->setAlignment(Qt::AlignCenter);
      label->setWordWrap(true);
      control = label;
      break;
    }
  }
  control->setObjectName(QString::number(row.id));
  return control;
}

}  // namespace

QGroupBox* AddGroup(QWidget* dialog, QBoxLayout* into, const QString& title,
                    std::initializer_list<ControlRow> rows) {
  auto* group = new QGroupBox(title, dialog);
  auto* grid = new QGridLayout(group);
  int line = 0;
  for (const ControlRow& row : rows) {
    // Made as a child of the dialog, then moved under the group box by the grid. FindControl still
    // reaches it because findChild searches all levels.
    QWidget* control = MakeControl(dialog, row);
    if (row.label) {
      auto* label = new QLabel(QString::fromUtf8(row.label), dialog);
      label->setBuddy(control);
      grid->addWidget(label, line, 0);
      grid->addWidget(control, line, 1);
    } else {
      // Without a label the control starts in column 0 and spans two columns when a note needs the
      // third, otherwise all three.
      grid->addWidget(control, line, 0, 1, row.note ? 2 : 3);
    }
    if (row.note) grid->addWidget(new QLabel(QString::fromUtf8(row.note), dialog), line, 2);
    ++line;
  }
  // Extra width goes to the control column, so labels and notes keep their natural width.
  grid->setColumnStretch(1, 1);
  into->addWidget(group);
  return group;
}

void AddButtonRow(QWidget* dialog, QBoxLayout* into, std::initializer_list<ButtonSpec> buttons,
                  bool alignRight) {
  auto* row = new QHBoxLayout();
  row->addStretch();
  for (const ButtonSpec& spec : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(spec.text), dialog);
    button->setObjectName(QString::number(spec.id));
    // Qt makes push buttons in a dialog auto-default, and a focused one would then take the Enter
    // key from the default button.
    button->setAutoDefault(false);
    row->addWidget(button);
  }
  if (!alignRight) row->addStretch();
  into->addLayout(row);
}

// No other push button in the dialog may use ids 1 or 2, since the lookups below go by id. The
// buttons are children of the dialog from the start, so they are found even if `into` is not yet
// installed in it.
void AddOkCancel(QDialog* dialog, QBoxLayout* into) {
  AddButtonRow(dialog, into, {{kIdOk, "OK"}, {kIdCancel, "Cancel"}}, true);
  auto* ok = FindControl<QPushButton>(dialog, kIdOk);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(FindControl<QPushButton>(dialog, kIdCancel), &QPushButton::clicked, dialog,
                   &QDialog::reject);
}

int32_t ReadSignedNumber(const QString& text) {
  int at = 0;
  while (at < text.size() && text[at].isSpace()) ++at;
  bool negative = false;
  // Takes one sign at most: "+-5" stops at the second sign and gives 0.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  // One above the largest int32, so that -2147483648 can still be reached after negation; a
  // positive value is brought down to 2147483647 at the end.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Capping at every digit keeps the product far inside 64 bits however long the text is:
    // "99999999999" stays at 2147483648 from its tenth digit on.
    value = std::min(value * 10 + (text[at].unicode() - '0'), kLimit);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace platform::ui
