#pragma once
// Whether to set up the e-mail gateway now: the answer decides whether the e-mail pages follow
// and, on the last page, whether both gateway directions are switched on.

#include "wizard/CVelumoWizardPropPage.h"

class CVelumoEmailOptionsPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kIdSetup = 1026;

  explicit CVelumoEmailOptionsPropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {
    setObjectName(QStringLiteral("email-options"));
  }
  void BuildPage() override;
  int OnWizardNext() override;
};
