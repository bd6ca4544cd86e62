/*
 * Saves the e-mail integration choice as soon as the last page becomes active, not when Finish is
 * pressed, and then has the gateway reload. Finish only reads the check box and, if it is ticked,
 * starts the console.
 */
#include "wizard/CVelumoSetupCompletePropPage.h"

#include <QCheckBox>
#include <QProcess>

#include "platform/ui/WizardSheet.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/WizardErrors.h"

void CVelumoSetupCompletePropPage::BuildPage() {
  AddTitle(QStringLiteral("Setup Complete"));
  AddText(1023, QStringLiteral("Congratulations!!"), 23, 55, 229, 12);
  AddText(1026, QStringLiteral("You have completed the Velumo Server configuration"), 23, 72, 229,
          12);
  AddText(1024,
          QStringLiteral(
              "You can now use the Velumo Console to fine tune the configuration and monitor the "
              "status of the Velumo Server"),
          23, 92, 229, 22);
  auto* box = new QCheckBox(QStringLiteral("Launch the Velumo Console now"), this);
  Place(box, kIdLaunchConsole, 23, 122, 200, 12);
  box->setChecked(m_launchConsole);
  AddText(1025,
          QStringLiteral("To access the Velumo Console at another time, open Velumo Console in the "
                         "applications menu, or run velumo-console."),
          23, 150, 229, 40);
  SetPicture(155, 110, 65);
}

void CVelumoSetupCompletePropPage::OnSetActive() {
  if (Sheet()) Sheet()->SetWizardButtons(platform::ui::WizardSheet::kFinish);
  CVelumoConfigHelper helper;
  const bool written = Guarded("CVelumoSetupCompletePropPage::OnSetActive",
                               [&] { helper.ApplyEmailIntegration(Model()); });
  // The reload needs a successful save and a gateway connection; m_gateway may be null, and the
  // step is then skipped.
  if (written && m_gateway) helper.RefreshEmailGWConfiguration(*m_gateway);
}

bool CVelumoSetupCompletePropPage::OnWizardFinish() {
  m_launchConsole = findChild<QCheckBox*>(QString::number(kIdLaunchConsole))->isChecked();
  if (m_launchConsole) {
    // A detached process lives on after the wizard closes. The result is not looked at, so the
    // wizard finishes whether or not the console started.
    QProcess::startDetached(
        QString::fromStdString(Model().GetInstalledPath() + "/" + kConsoleProgram), {});
  }
  return true;
}
