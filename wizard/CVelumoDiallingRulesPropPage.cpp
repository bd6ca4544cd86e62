/*
 * Presents the first rule of the model's number-processing expression as a check box and a
 * country. OnSetActive parses the expression, keeps its prefix in m_localPrefix and selects the
 * country with its code. OnKillActive builds the new expression from the digits in the combo and
 * that prefix, so it depends on OnSetActive having run. In between, changes to the box or the
 * combo refresh the two sample sentences.
 */
#include "wizard/CVelumoDiallingRulesPropPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "engine/CStringSARExpression.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/util/StringUtils.h"
#include "wizard/DiallingCountries.h"

namespace {

// A template with two "%s", filled in order.
QString Format(QString text, const std::string& first, const std::string& second) {
  // Each pass searches from the start, which works because the first placeholder is gone by the
  // second pass: "0" and "44" turn "'%s' with '%s'" into "'0' with '44'".
  for (const std::string* value : {&first, &second}) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0) text.replace(at, 2, QString::fromStdString(*value));
  }
  return text;
}

}  // namespace

void CVelumoDiallingRulesPropPage::BuildPage() {
  AddTitle(QStringLiteral("Setup Dialling Rules\n\nPlease Select Your Country"), 261, 30);
  AddText(
      0,
      QStringLiteral(
          "Velumo requires phone numbers to be supplied in international format. Setup dialling "
          "rules below to have Velumo automatically convert local phone numbers into "
          "international format."),
      14, 52, 247, 30);
  m_enable = new QCheckBox(QStringLiteral("Enable International Dialling Rules"), this);
  Place(m_enable, kIdEnable, 14, 88, 200, 12);
  AddText(
      1024,
      QStringLiteral("Please enter or select the international dialling code for your country:"),
      26, 104, 235, 18);
  m_country = new QComboBox(this);
  m_country->setEditable(true);
  m_country->setInsertPolicy(QComboBox::NoInsert);
  Place(m_country, kIdCountry, 26, 124, 180, 14);
  QLabel* rule = AddText(kIdRule, QStringLiteral("Velumo will replace a leading '%s' with '%s'."),
                         26, 148, 235, 10);
  QLabel* example =
      AddText(kIdExample, QStringLiteral("For example '%s771012345' will become '%s771012345'."),
              26, 162, 235, 10);
  SetPicture(156, 110, 65);
  // The templates are taken before any refresh, which overwrites the labels and with them the
  // placeholders.
  m_ruleTemplate = rule->text();
  m_exampleTemplate = example->text();
  for (const std::string& text : SortedCountryTexts())
    m_country->addItem(QString::fromStdString(text));
  const int uk = m_country->findText(QString::fromUtf8(kDefaultCountry), Qt::MatchStartsWith);
  if (uk >= 0) m_country->setCurrentIndex(uk);

  // Connected after the default country is selected, so that selection does not refresh the texts
  // while m_localPrefix is still empty. The digits of "United Kingdom (44)" give the code "44".
  connect(m_country, &QComboBox::editTextChanged, this,
          [this](const QString& text) { RefreshTexts(DigitsOnly(text.toStdString())); });
  connect(m_enable, &QCheckBox::clicked, this, [this] { RefreshEnabling(); });
}

void CVelumoDiallingRulesPropPage::RefreshTexts(const std::string& code) {
  auto* rule = findChild<QLabel*>(QString::number(kIdRule));
  auto* example = findChild<QLabel*>(QString::number(kIdExample));
  if (code.empty()) {
    rule->clear();
    example->clear();
    return;
  }
  rule->setText(Format(m_ruleTemplate, m_localPrefix, code));
  example->setText(Format(m_exampleTemplate, m_localPrefix, code));
}

void CVelumoDiallingRulesPropPage::RefreshEnabling() {
  if (m_enable->isChecked()) {
    RefreshTexts(DigitsOnly(m_country->currentText().toStdString()));
  } else {
    RefreshTexts("");
  }
  m_country->setEnabled(m_enable->isChecked());
}

void CVelumoDiallingRulesPropPage::OnSetActive() {
  const WizardSettings& m = Model();
  bool enabled = false;
  std::string code;
  CStringSARExpression expression;
  try {
    expression.Parse(m.numberProcessingExpr);
  } catch (const std::exception&) {
    // An unreadable expression counts as the default one: a rule learnt from it would have
    // no prefix and put the code in front of every number.
    expression = CStringSARExpression();
    expression.Parse(CSystemConfiguration::kDefaultNumberProcessingExpr);
  }
  // Nothing stored yet (or nothing loaded): start from the default rule, never from none.
  if (!m.numberProcessingExprExists && expression.GetItems().empty())
    expression.Parse(CSystemConfiguration::kDefaultNumberProcessingExpr);
  if (!expression.GetItems().empty()) {
    const CStringSARExpressionItem& first = expression.GetItems().front();
    enabled = first.IsEnabled();
    // The stars are only the pattern's wildcards: a search of "0*" gives the prefix "0", and a
    // replacement of "44*" gives the code "44".
    m_localPrefix = ReplaceAll(first.GetSearch(), "*", "");
    code = ReplaceAll(first.GetReplace(), "*", "");
  }
  // With nothing stored the box starts ticked, whatever the flag of the parsed rule says.
  if (!m.numberProcessingExprExists) enabled = true;
  // The brackets force a match on the whole code, so "(1)" does not find "(44)" or "(212)". The
  // first match wins, and without one the current selection stays.
  const QString wanted = QStringLiteral("(") + QString::fromStdString(code) + QStringLiteral(")");
  for (int i = 0; i < m_country->count(); ++i) {
    if (m_country->itemText(i).contains(wanted)) {
      m_country->setCurrentIndex(i);
      break;
    }
  }
  // setChecked does not emit clicked, so the texts and the combo have to be brought in line by
  // hand. This also blanks texts that selecting a country has just filled while the rule is off.
  m_enable->setChecked(enabled);
  RefreshEnabling();
}

bool CVelumoDiallingRulesPropPage::OnKillActive() {
  const std::string code = DigitsOnly(m_country->currentText().toStdString());
  const bool enabled = m_enable->isChecked() && !code.empty();
  WizardSettings& m = Model();
  // With prefix "0" and code 44 this gives "1,0*,44*" when ticked and "0,0*,44*" when not, so the
  // country survives switching off. A text without digits is stored as a disabled rule.
  m.numberProcessingExpr =
      std::string(enabled ? "1" : "0") + "," + m_localPrefix + "*," + code + "*";
  m.numberProcessingExprExists = true;
  return true;
}
