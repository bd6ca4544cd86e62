#pragma once
// The base of every settings window, in its two forms: the modal dialog (with OK and Cancel)
// and the embedded form, a borderless child that a host page places, shows and destroys, and
// whose background is the window colour so that it blends into the page.
//
// Applying: OK runs ApplySettings and closes the modal form when it is accepted; an embedded
// form is applied by its host through RequestApply (the host's save request), answered accepted
// (true) or refused (false). A refusal shows its own message box and writes nothing.
// Cancel closes the modal form; in the embedded form, Cancel and Escape do nothing.
//
// Threads: the user-interface thread only.

#include <cstdint>

#include <QDialog>

namespace platform::ui {

class SettingsDialogBase : public QDialog {
 public:
  // `embedded`: the child form (no caption, no OK or Cancel); `owner`: the modal form's owner.
  SettingsDialogBase(bool embedded, QWidget* owner);

  bool IsEmbedded() const { return m_embedded; }

  // Makes the embedded form a child of the window named by parentHandle and answers its own
  // handle. Throws a CGeneralException when the parent is unknown.
  int32_t CreateAsChild(int32_t parentHandle);

  // Reads the controls, validates and applies; true when accepted.
  virtual bool ApplySettings() = 0;

  void accept() override;
  void reject() override;

 private:
  bool m_embedded;
};

// The host's save request to an embedded settings window: true when the window accepted and
// applied its settings; false when it refused, or when the handle names no settings window.
bool RequestApply(int32_t windowHandle);

}  // namespace platform::ui
