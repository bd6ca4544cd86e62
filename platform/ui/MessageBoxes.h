#pragma once
// Message boxes behind an interface, so that tests answer them: every window of the system shows
// its boxes through ShowMessage, which goes to the installed IMessageBoxes (by default modal
// Qt boxes). Boxes have an OK button, or Yes and No for a question.
//
// Threads: the user-interface thread only.

#include <string>

class QWidget;

namespace platform::ui {

enum class MessageIcon { None, Information, Warning, Error };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // A box with one OK button, modal over `owner` (null: no owner); returns when it is closed.
  virtual void ShowOk(QWidget* owner, const std::string& text, const std::string& caption,
                      MessageIcon icon) = 0;
  // A question with Yes and No buttons; true for Yes.
  virtual bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption) = 0;
};

void ShowMessage(QWidget* owner, const std::string& text, const std::string& caption,
                 MessageIcon icon = MessageIcon::None);

bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption);

// Installs `boxes` (null: the Qt boxes again) and answers the one installed before.
IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes);

}  // namespace platform::ui
