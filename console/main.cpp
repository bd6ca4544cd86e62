// velumo-console: the management console, one modal sheet.
#include <QApplication>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleStrings.h"
#include "platform/ui/BackgroundPoll.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kConsoleTitle));
  {
    CVelumoPropSheet sheet;
    if (sheet.Initialise()) {
      sheet.OnInitDialog();
      sheet.exec();
    }
  }
  platform::ui::BackgroundPoll::WaitForAll();
  return 0;
}
