/*
 * Runs each build step of a page at most once, controls before values, and tells the holding sheet
 * when the page's modified flag is set.
 */
#include "platform/ui/PropertyPage.h"

#include "platform/ui/PropertySheet.h"

namespace platform::ui {

PropertyPage::PropertyPage(const QString& caption) : m_caption(caption) {}

void PropertyPage::SetModified(bool modified) {
  m_modified = modified;
  if (m_sheet) m_sheet->UpdateApplyButton();
}

void PropertyPage::EnsureControls() {
  if (m_controlsBuilt) return;
  // Set before the call, so that a nested request from BuildControls returns at once.
  m_controlsBuilt = true;
  BuildControls();
}

void PropertyPage::EnsureBuilt() {
  if (m_built) return;
  EnsureControls();
  m_built = true;
  BuildPage();
}

}  // namespace platform::ui
