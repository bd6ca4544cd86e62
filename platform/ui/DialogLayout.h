#pragma once
// Lays out the system's dialogs from their control lists: rows of "label | control | note" in
// group boxes, button rows and the OK/Cancel row. Every control's numeric identifier is its
// objectName (as decimal text), by which the dialog's code and the tests find it.
// Also the reading of numbers typed into edits.
//
// Threads: the user-interface thread only.

#include <cstdint>
#include <initializer_list>

#include <QString>
#include <QWidget>

class QBoxLayout;
class QDialog;
class QGroupBox;

namespace platform::ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class ControlKind {
  Edit,
  DigitsEdit,
  PasswordEdit,
  DropDown,
  CheckBox,
  PushButton,
  CentredText
};

struct ControlRow {
  const char* label;  // left of the control; null: the control starts in the label column
  int id;
  ControlKind kind;
  const char* note = nullptr;  // right of the control
  const char* text = nullptr;  // a check box's or push button's own text
  int maxLength = 0;           // edits: the most characters taken (0: no limit)
};

// A group box titled `title` (empty: no title) with one grid row per control, added to `into`.
QGroupBox* AddGroup(QWidget* dialog, QBoxLayout* into, const QString& title,
                    std::initializer_list<ControlRow> rows);

struct ButtonSpec {
  int id;
  const char* text;
};
// A row of push buttons, right-aligned when `alignRight`, else centred.
void AddButtonRow(QWidget* dialog, QBoxLayout* into, std::initializer_list<ButtonSpec> buttons,
                  bool alignRight = false);
// "OK" (1, default) and "Cancel" (2), connected to accept and reject.
void AddOkCancel(QDialog* dialog, QBoxLayout* into);

// The control `id` of the dialog; null when it has none (the embedded forms lack some).
template <class T>
T* FindControl(const QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString::number(id));
}

// Reads a typed number as a signed decimal: leading blanks, a sign, then digits up to the first
// non-digit; a text without digits gives 0. Values beyond the 32-bit range are held at its
// limits, so that a range check rejects them rather than a wrapped value passing it.
int32_t ReadSignedNumber(const QString& text);

}  // namespace platform::ui
