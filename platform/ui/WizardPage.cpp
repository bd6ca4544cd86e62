/*
 * Builds a page's controls once on demand and tears them down again, with m_built telling either
 * step whether it has work to do.
 */
#include "platform/ui/WizardPage.h"

#include <QLayout>

namespace platform::ui {

WizardPage::WizardPage() = default;

void WizardPage::EnsureBuilt() {
  if (m_built) return;
  m_built = true;
  BuildPage();
}

void WizardPage::DestroyControls() {
  if (!m_built) return;
  m_built = false;
  delete layout();
  // A copy of the list, because each delete takes the child out of the live one.
  const QList<QObject*> children = this->children();
  for (QObject* child : children) {
    if (child->isWidgetType()) delete child;
  }
}

}  // namespace platform::ui
