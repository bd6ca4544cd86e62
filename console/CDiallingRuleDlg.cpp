/*
 * Edits the first rule of a stored expression through a check box and two digit fields. The caller
 * passes the text in with SetExpression, exec loads it into the controls, and accept writes the
 * controls back to m_expression for GetExpression to return. UpdateControls keeps the fields'
 * read-only state and the example text in step with the controls. Controls are found by numeric
 * id, so the constructor must name them first.
 */
#include "console/CDiallingRuleDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/ConsoleErrors.h"
#include "engine/CStringSARExpression.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

namespace {
// Removes each '*' wherever it stands, so "00*" is shown as "00"; accept appends one again.
std::string WithoutStars(std::string text) {
  std::erase(text, '*');
  return text;
}
}  // namespace

CDiallingRuleDlg::CDiallingRuleDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("International Dialling Rules"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Dialling Rule"), this);
  auto* inner = new QVBoxLayout(group);
  auto* enabled = new QCheckBox(QStringLiteral("Enable this rule"), this);
  enabled->setObjectName(QString::number(kIdEnabled));
  inner->addWidget(enabled);
  auto* line = new QHBoxLayout();
  auto digits = [this](int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    // The pattern also matches empty text, so a field may be left blank; accept then stores just
    // "*" for it.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(80);
    // textEdited reports the user's typing but not setText, which is why LoadExpression calls
    // UpdateControls itself.
    connect(edit, &QLineEdit::textEdited, this, [this] { UpdateControls(); });
    return edit;
  };
  line->addWidget(new QLabel(QStringLiteral("Replace"), this));
  line->addWidget(digits(kIdSearch));
  line->addWidget(new QLabel(QStringLiteral("at start of number with"), this));
  line->addWidget(digits(kIdReplace));
  line->addStretch();
  inner->addLayout(line);
  auto* example = new QLabel(this);
  example->setObjectName(QString::number(kIdExample));
  example->setAlignment(Qt::AlignCenter);
  inner->addWidget(example);
  layout->addWidget(group);
  platform::ui::AddOkCancel(this, layout);
  connect(enabled, &QCheckBox::clicked, this, [this] { UpdateControls(); });
}

int CDiallingRuleDlg::exec() {
  // Loading on each run discards edits left in the controls by an earlier cancelled run.
  LoadExpression();
  return QDialog::exec();
}

void CDiallingRuleDlg::LoadExpression() {
  CStringSARExpression expression;
  try {
    expression.Parse(m_expression);
  } catch (...) {
    ShowCurrentError("");
    // Whatever a failed Parse left behind is thrown away, so the fields come up blank and the rule
    // switched off.
    expression = CStringSARExpression();
  }
  bool enabled = false;
  std::string search;
  std::string replace;
  if (!expression.GetItems().empty()) {
    const CStringSARExpressionItem& first = expression.GetItems().front();
    enabled = first.IsEnabled();
    search = WithoutStars(first.GetSearch());
    replace = WithoutStars(first.GetReplace());
  }
  FindControl<QCheckBox>(this, kIdEnabled)->setChecked(enabled);
  FindControl<QLineEdit>(this, kIdSearch)->setText(QString::fromStdString(search));
  FindControl<QLineEdit>(this, kIdReplace)->setText(QString::fromStdString(replace));
  UpdateControls();
}

void CDiallingRuleDlg::UpdateControls() {
  const bool enabled = FindControl<QCheckBox>(this, kIdEnabled)->isChecked();
  auto* search = FindControl<QLineEdit>(this, kIdSearch);
  auto* replace = FindControl<QLineEdit>(this, kIdReplace);
  // The fields become read-only rather than cleared: a disabled rule keeps its digits, and accept
  // still stores them.
  search->setReadOnly(!enabled);
  replace->setReadOnly(!enabled);
  FindControl<QLabel>(this, kIdExample)
      ->setText(QStringLiteral("For example %1%2 will become %3%4")
                    .arg(search->text(), QStringLiteral("1234567789"), replace->text(),
                         QStringLiteral("123456789")));
}

void CDiallingRuleDlg::accept() {
  CStringSARExpression expression;
  // With the box ticked, "00" and "44" give the rule "1,00*,44*"; unticked, the same digits give
  // "0,00*,44*".
  expression.AddItem(CStringSARExpressionItem(
      FindControl<QCheckBox>(this, kIdEnabled)->isChecked(),
      FindControl<QLineEdit>(this, kIdSearch)->text().toStdString() + "*",
      FindControl<QLineEdit>(this, kIdReplace)->text().toStdString() + "*"));
  // The stored text changes only here, so Cancel leaves it as the caller set it.
  m_expression = expression.Format();
  QDialog::accept();
}
