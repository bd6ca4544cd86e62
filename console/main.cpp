// velumo-console: the management console, one modal sheet.
#include <QApplication>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleStrings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kConsoleTitle));
  CVelumoPropSheet sheet;
  if (sheet.Initialise()) {
    sheet.OnInitDialog();
    sheet.exec();
  }
  return 0;
}
