#pragma once
// A page of the flow whose content comes later (dialling rules, e-mail, completion): its title
// and a short note, so that the flow and its buttons work end to end.

#include "wizard/CVelumoWizardPropPage.h"

class CVelumoPendingPropPage : public CVelumoWizardPropPage {
 public:
  CVelumoPendingPropPage(WizardSettings& model, QString name, QString title)
      : CVelumoWizardPropPage(model), m_title(std::move(title)) {
    setObjectName(std::move(name));
  }
  void BuildPage() override {
    AddTitle(m_title);
    AddText(0, QStringLiteral("Press Next to continue."), 23, 90, 225, 16, true);
    SetUsagePicture();
  }

 private:
  QString m_title;
};
