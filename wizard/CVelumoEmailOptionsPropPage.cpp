/*
 * Shows the model's emailIntegration flag as a check box and copies the box back on Next. The flag
 * has to be set before UpdatePageFlow runs, because the pages that follow depend on it; nothing is
 * written to the stored configuration here.
 */
#include "wizard/CVelumoEmailOptionsPropPage.h"

#include <QCheckBox>

void CVelumoEmailOptionsPropPage::BuildPage() {
  AddTitle(QStringLiteral("Email Intergarion"));
  AddText(1023,
          QStringLiteral(
              "Velumo can integrate with your email server to provide SMS functionality from an "
              "Email client, such as Microsoft Outlook."),
          23, 62, 229, 30);
  AddText(1024, QStringLiteral("Do you want to setup Email Integration now?"), 23, 100, 229, 12);
  auto* box = new QCheckBox(QStringLiteral("Yes, setup email integration"), this);
  Place(box, kIdSetup, 40, 120, 200, 12);
  box->setChecked(Model().emailIntegration);
  SetPicture(137, 145, 65);
}

int CVelumoEmailOptionsPropPage::OnWizardNext() {
  Model().emailIntegration = findChild<QCheckBox*>(QString::number(kIdSetup))->isChecked();
  Model().UpdatePageFlow();
  return 0;
}
