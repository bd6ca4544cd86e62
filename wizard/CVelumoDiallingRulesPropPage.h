#pragma once
// The country whose national numbers the server turns into international format: edits only
// the number-processing expression of the model, as one rule "flag,<prefix>*,<code>*". The
// local prefix is learnt from the stored first rule and never shown for editing, so a prefix
// other than "0" survives the wizard. An expression that does not parse counts as no rule.

#include "wizard/CVelumoWizardPropPage.h"

class QCheckBox;
class QComboBox;

class CVelumoDiallingRulesPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kIdEnable = 1040, kIdCountry = 1039, kIdRule = 1041, kIdExample = 1042;
  static constexpr const char* kDefaultCountry = "United Kingdom (44)";

  explicit CVelumoDiallingRulesPropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {
    setObjectName(QStringLiteral("dialling"));
  }
  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;

  const std::string& LocalPrefix() const { return m_localPrefix; }

 private:
  // The rule and example texts for a code (both empty without one).
  void RefreshTexts(const std::string& code);
  // Texts from the edit text while the box is on, blank when off; the combo follows the box.
  void RefreshEnabling();

  QCheckBox* m_enable = nullptr;
  QComboBox* m_country = nullptr;
  QString m_ruleTemplate;
  QString m_exampleTemplate;
  std::string m_localPrefix;
};
