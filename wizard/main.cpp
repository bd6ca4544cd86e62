// velumo-setup-wizard: the first configuration of the server, page by page.

#include <QApplication>

#include "platform/ui/CBitmapOptionButton.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardPictures.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::ui::CBitmapOptionButton::SetPicturePainter(&DrawWizardPicture);
  CVelumoSetupWizardPropSheet sheet;
  sheet.RebuildPageFlow();
  sheet.exec();
  return 0;
}
