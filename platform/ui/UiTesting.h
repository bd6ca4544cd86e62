#pragma once
// What the user-interface tests share: the application (offscreen unless QT_QPA_PLATFORM says
// otherwise), message boxes that record instead of waiting for a click, waiting on events,
// answering a nested modal dialog, and the screenshots of docs/ui.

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

// Serves events until `done` answers true; false after timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Whether a timer posted now runs while `busy` still answers true: the window's thread is not
// held up by what `busy` watches (a question on the bus, say).
bool ServesEventsWhile(const std::function<bool()>& busy);

// Calls `answer` with the next modal dialog that opens (from inside its exec).
void OnNextModal(std::function<void(QWidget*)> answer);

// Shows the window, lets it lay out and saves it as docs/ui/<name>.png.
void SaveScreenshot(QWidget* window, const std::string& name);
// The same into the folder `dir` (created when missing).
void SaveScreenshotIn(QWidget* window, const std::string& dir, const std::string& name);

}  // namespace platform::ui::testing
