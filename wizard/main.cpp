// velumo-setup-wizard: the first configuration of the server, page by page.

#include <QApplication>

#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/CBitmapOptionButton.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardErrors.h"
#include "wizard/WizardPictures.h"
#include "platform/process/StandardOptions.h"

int main(int argc, char** argv) {
  if (const int asked = platform::process::AnswerStandardOption(
          argc, argv, "velumo-setup-wizard",
          "usage: velumo-setup-wizard\n  the Velumo Setup Wizard: the server's first configuration, page by page\n");
      asked >= 0)
    return asked;
  QApplication app(argc, argv);
  // Every page writes the configuration: without the rights to, say so instead of failing
  // page by page.
  if (const std::string problem = ConfigurationWriteProblem(); !problem.empty()) {
    platform::ui::ShowMessage(nullptr, problem, CVelumoWizardPropPage::kCaption,
                              platform::ui::MessageIcon::Error);
    return 1;
  }
  platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
  {
    CVelumoSetupWizardPropSheet sheet;
    sheet.RebuildPageFlow();
    sheet.exec();
  }
  platform::ui::BackgroundPoll::WaitForAll();
  return 0;
}
