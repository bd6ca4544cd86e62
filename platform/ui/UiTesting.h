#pragma once
// What the user-interface tests share: the application (offscreen unless QT_QPA_PLATFORM says
// otherwise), message boxes that record instead of waiting for a click, waiting on events,
// answering a nested modal dialog, and the screenshots of docs/ui.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/MessageBoxes.h"

class QApplication;
class QWidget;

namespace platform::ui::testing {

// The process's application, made on first use.
QApplication& TestApplication();

// Installed while alive: every box is recorded and answered OK at once.
class RecordedBoxes : public IMessageBoxes {
 public:
  struct Box {
    std::string text;
    std::string caption;
  };
  RecordedBoxes();
  ~RecordedBoxes() override;
  void ShowOk(QWidget* owner, const std::string& text, const std::string& caption,
              MessageIcon icon) override;
  // Recorded like the others, and answered with yesNoAnswer.
  bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption) override;
  std::vector<Box> boxes;
  bool yesNoAnswer = true;

 private:
  IMessageBoxes* m_before;
};

// Serves events until `done` answers true: tools::testing::WaitForProgress with the test's own
// work as the progress, and stallMs as its bound.
::testing::AssertionResult WaitFor(const std::function<bool()>& done, int stallMs = 60000);
// Serves events for a fixed time: for a test that shows that something does not happen.
void ServeEventsFor(int milliseconds);

// Whether a timer posted now runs while `busy` still answers true: the window's thread is not
// held up by what `busy` watches (a question on the bus, say).
bool ServesEventsWhile(const std::function<bool()>& busy);

// Calls `answer` with the next modal dialog that opens (from inside its exec).
void OnNextModal(std::function<void(QWidget*)> answer);

// Where a picture meant for `folder` is written. A test run writes nothing into the checkout:
// a folder under docs/ stands for the same folder under the build tree's screenshots/, unless
// VELUMO_DOC_SCREENSHOTS=1 asks for the documentation's pictures to be made anew. Any other
// folder is itself.
std::string ScreenshotFolder(const std::string& folder);
// Shows the window, lets it lay out and saves it as <name>.png for docs/ui/ (ScreenshotFolder).
void SaveScreenshot(QWidget* window, const std::string& name);
// The same for the folder `dir` (ScreenshotFolder; created when missing).
void SaveScreenshotIn(QWidget* window, const std::string& dir, const std::string& name);

}  // namespace platform::ui::testing
