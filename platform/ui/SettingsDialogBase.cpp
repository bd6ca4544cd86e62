/*
 * Gives settings windows their modal and embedded behaviour. Both accept and RequestApply end in
 * the subclass's ApplySettings, but only the modal form closes itself; an embedded one is reached
 * by its handle.
 */
#include "platform/ui/SettingsDialogBase.h"

#include "foundation/errors/CGeneralException.h"
#include "platform/ui/WindowHandles.h"

namespace platform::ui {

SettingsDialogBase::SettingsDialogBase(bool embedded, QWidget* owner)
    : QDialog(owner), m_embedded(embedded) {
  if (m_embedded) {
    // The window colour of the host's page, behind the form and its labels.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
  }
}

int32_t SettingsDialogBase::CreateAsChild(int32_t parentHandle) {
  QWidget* parent = WidgetOf(parentHandle);
  if (!parent) {
    throw CGeneralException(
        "No parent window " + std::to_string(parentHandle) + " for the settings", E_INVALIDARG);
  }
  // Qt::Widget replaces the dialog's window flags, making it a plain child. Reparenting also hides
  // it, so the host has to show it afterwards.
  setParent(parent, Qt::Widget);
  return HandleOf(this);
}

void SettingsDialogBase::accept() {
  if (ApplySettings() && !m_embedded) QDialog::accept();
}

void SettingsDialogBase::reject() {
  if (!m_embedded) QDialog::reject();
}

bool RequestApply(int32_t windowHandle) {
  auto* dialog = dynamic_cast<SettingsDialogBase*>(WidgetOf(windowHandle));
  return dialog && dialog->ApplySettings();
}

}  // namespace platform::ui
