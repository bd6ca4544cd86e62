/*
 * Sends message boxes and yes/no questions through one pointer, g_boxes. The free functions
 * forward to the object it names, at first a static one that shows modal Qt boxes, and
 * SetMessageBoxes swaps it. The pointer neither owns its object nor has a lock, so an installed
 * object must be replaced before it is destroyed.
 */
#include "platform/ui/MessageBoxes.h"

#include <QMessageBox>

namespace platform::ui {
namespace {

class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowOk(QWidget* owner, const std::string& text, const std::string& caption,
              MessageIcon icon) override {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
      case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
      case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
      case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
      case MessageIcon::None:
        break;
    }
    box.exec();
  }
  bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption) override {
    return QMessageBox::question(owner, QString::fromStdString(caption),
                                 QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
};

QtMessageBoxes g_qtBoxes;
IMessageBoxes* g_boxes = &g_qtBoxes;

}  // namespace

void ShowMessage(QWidget* owner, const std::string& text, const std::string& caption,
                 MessageIcon icon) {
  g_boxes->ShowOk(owner, text, caption, icon);
}

bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption) {
  return g_boxes->AskYesNo(owner, text, caption);
}

IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes) {
  IMessageBoxes* before = g_boxes;
  // Null falls back to the Qt boxes, so g_boxes is never null and the forwarding functions need no
  // check. Giving back the previous pointer lets nested replacements be undone in reverse order.
  g_boxes = boxes ? boxes : &g_qtBoxes;
  return before;
}

}  // namespace platform::ui
