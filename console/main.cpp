// velumo-console: the management console, one modal sheet.
#include <QApplication>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleStrings.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/process/StandardOptions.h"

int main(int argc, char** argv) {
  if (const int asked = platform::process::AnswerStandardOption(
          argc, argv, "velumo-console",
          "usage: velumo-console\n  the Velumo Management Console: the server's configuration and status\n");
      asked >= 0)
    return asked;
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
