// velumo-setup-wizard: the first configuration of the server, page by page.

#include <QApplication>
#include <cstdio>

#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/CBitmapOptionButton.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/CVelumoSetupWizardPropSheet.h"
#include "wizard/WizardErrors.h"
#include "wizard/WizardPictures.h"
#include "platform/process/StandardOptions.h"

namespace {
constexpr const char kUsage[] =
    "usage: velumo-setup-wizard\n"
    "  the Velumo Setup Wizard: the server's first configuration, page by page\n";
}  // namespace

int main(int argc, char** argv) {
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-setup-wizard", kUsage);
      asked >= 0)
    return asked;
  // It takes no argument: Qt's settings come from the environment (QT_QPA_PLATFORM, DISPLAY).
  if (argc > 1)
    return platform::process::RefuseCommandLine("velumo-setup-wizard", kUsage,
                                                platform::process::UnknownArgument(argv[1]));
  QApplication app(argc, argv);
  // Every page writes the configuration: without the rights to, say so instead of failing
  // page by page.
  if (const std::string problem = ConfigurationWriteProblem(); !problem.empty()) {
    // Said where it was started too: the window may not be seen (no display, a remote shell).
    std::string line;
    for (const char c : problem) {
      if (c != '\n') {
        line += c;
      } else if (!line.empty() && line.back() != ' ') {
        line += ' ';
      }
    }
    std::fprintf(stderr, "velumo-setup-wizard: %s\n", line.c_str());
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
