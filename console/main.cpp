// velumo-console: the management console, one modal sheet.
#include <QApplication>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleStrings.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/process/StandardOptions.h"

namespace {
constexpr const char kUsage[] =
    "usage: velumo-console\n"
    "  the Velumo Management Console: the server's configuration and status\n";
}  // namespace

int main(int argc, char** argv) {
  // A negative answer means that no standard option was given; zero or above is the exit code.
  // This comes before QApplication, so the usage text needs no display.
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-console", kUsage);
      asked >= 0)
    return asked;
  // It takes no argument: Qt's settings come from the environment (QT_QPA_PLATFORM, DISPLAY).
  if (argc > 1)
    return platform::process::RefuseCommandLine("velumo-console", kUsage,
                                                platform::process::UnknownArgument(argv[1]));
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kConsoleTitle));
  {
    // The inner block destroys the sheet before the wait for background polls below, while the
    // QApplication still exists. If Initialise fails, the dialog is skipped but the wait still
    // runs.
    CVelumoPropSheet sheet;
    if (sheet.Initialise()) {
      sheet.OnInitDialog();
      sheet.exec();
    }
  }
  platform::ui::BackgroundPoll::WaitForAll();
  return 0;
}
