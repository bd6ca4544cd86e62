#pragma once
// Message boxes behind an interface, so that tests answer them: every window of the system shows
// its boxes through ShowMessage, which goes to the installed IMessageBoxes (by default modal
// Qt boxes). Only the OK box is used by the windows so far.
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
};

void ShowMessage(QWidget* owner, const std::string& text, const std::string& caption,
                 MessageIcon icon = MessageIcon::None);

// Installs `boxes` (null: the Qt boxes again) and answers the one installed before.
IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes);

}  // namespace platform::ui
