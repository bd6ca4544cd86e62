/*
 * Runs a wizard over a list of pages that it shows but does not own. A click goes to a Press
 * method, which asks the current page for leave; Back and Next then go through MoveTo, which asks
 * OnKillActive, and Show, which builds the page if needed, sets the default buttons and calls
 * OnSetActive. m_current is -1 until the first page is shown, and adding or removing pages has to
 * keep it in step with m_pages. The page hooks may themselves change the page list, so indexes are
 * worked out after they return.
 */
#include "platform/ui/WizardSheet.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/WizardPage.h"

namespace platform::ui {

WizardSheet::WizardSheet(const QString& caption, QWidget* owner) : QDialog(owner) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  m_stack = new QStackedWidget(this);
  layout->addWidget(m_stack, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* row = new QHBoxLayout();
  m_menuButton = new QToolButton(this);
  m_menuButton->setObjectName("menu");
  m_menuButton->setText(tr("Menu"));
  m_menuButton->setPopupMode(QToolButton::InstantPopup);
  m_menu = new QMenu(m_menuButton);
  m_menuButton->setMenu(m_menu);
  m_menuButton->hide();
  row->addWidget(m_menuButton);
  row->addStretch();
  auto addButton = [&](const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromUtf8(name));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus instead of the default that SetWizardButtons chose.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
  };
  m_back = addButton("back", "< &Back");
  m_next = addButton("next", "&Next >");
  m_finish = addButton("finish", "&Finish");
  row->addSpacing(8);
  m_cancel = addButton("cancel", "Cancel");
  m_next->setDefault(true);
  m_finish->hide();
  layout->addLayout(row);

  connect(m_back, &QPushButton::clicked, this, [this] { PressBack(); });
  connect(m_next, &QPushButton::clicked, this, [this] { PressNext(); });
  connect(m_finish, &QPushButton::clicked, this, [this] { PressFinish(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { PressCancel(); });
}

// Asking for the menu is what makes its button visible, so call this only when about to add
// entries.
QMenu* WizardSheet::Menu() {
  m_menuButton->show();
  return m_menu;
}

WizardSheet::~WizardSheet() {
  // The pages belong to their makers: hand them back before the stack goes.
  for (WizardPage* page : m_pages) {
    page->m_sheet = nullptr;
    page->setParent(nullptr);
  }
}

void WizardSheet::AddPage(WizardPage* page) {
  if (GetPageIndex(page) >= 0) return;
  m_pages.push_back(page);
  page->m_sheet = this;
  m_stack->addWidget(page);
  // A sheet opened without pages has nothing current, so the first page to arrive is shown here;
  // before the window opens, showEvent does it.
  if (m_current < 0 && isVisible()) Show(0);
}

void WizardSheet::RemovePage(WizardPage* page) {
  const int index = GetPageIndex(page);
  if (index < 0 || index == m_current) return;
  m_stack->removeWidget(page);
  m_pages.erase(m_pages.begin() + index);
  page->hide();
  page->setParent(nullptr);
  page->m_sheet = nullptr;
  page->DestroyControls();
  // Taking out an earlier page shifts the current one down: with pages A, B, C and C current at 2,
  // removing A leaves C at 1.
  if (index < m_current) --m_current;
  if (m_current >= 0) SetWizardButtons(m_buttons);
}

// An index out of range gives null, so GetActivePage is null while m_current is still -1.
WizardPage* WizardSheet::GetPage(int index) const {
  return index >= 0 && index < PageCount() ? m_pages[index] : nullptr;
}

int WizardSheet::GetPageIndex(const WizardPage* page) const {
  auto it = std::find(m_pages.begin(), m_pages.end(), page);
  return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

// Finish and Next share one place. For example, kBack | kDisabledFinish (9) enables Back, hides
// Next and shows Finish greyed out; with both Finish flags set, Finish is enabled.
void WizardSheet::SetWizardButtons(int buttons) {
  m_buttons = buttons;
  m_back->setEnabled((buttons & kBack) != 0);
  const bool finish = (buttons & (kFinish | kDisabledFinish)) != 0;
  m_finish->setVisible(finish);
  m_finish->setEnabled((buttons & kFinish) != 0);
  m_next->setVisible(!finish);
  m_next->setEnabled((buttons & kNext) != 0);
  (finish ? m_finish : m_next)->setDefault(true);
}

bool WizardSheet::PressNext() {
  WizardPage* page = GetActivePage();
  if (!page || !m_next->isVisible() || !m_next->isEnabled()) return false;
  if (page->OnWizardNext() < 0) return false;
  // The page may have changed the flow: the next page is found now.
  return MoveTo(GetPageIndex(page) + 1);
}

bool WizardSheet::PressBack() {
  WizardPage* page = GetActivePage();
  if (!page || !m_back->isEnabled()) return false;
  // Back on the first page ends in MoveTo(-1), which refuses the move.
  if (page->OnWizardBack() < 0) return false;
  return MoveTo(GetPageIndex(page) - 1);
}

bool WizardSheet::PressFinish() {
  WizardPage* page = GetActivePage();
  if (!page || !m_finish->isVisible() || !m_finish->isEnabled()) return false;
  if (!page->OnKillActive() || !page->OnWizardFinish()) return false;
  QDialog::accept();
  return true;
}

bool WizardSheet::PressCancel() {
  WizardPage* page = GetActivePage();
  if (page && !page->OnQueryCancel()) return false;
  // The qualified call is needed: plain reject() is the override below, which comes back here and
  // would recurse.
  QDialog::reject();
  return true;
}

void WizardSheet::reject() { PressCancel(); }

bool WizardSheet::MoveTo(int index) {
  // Checked before OnKillActive, so a page is not asked to let go for a move that cannot happen.
  if (index < 0 || index >= PageCount()) return false;
  WizardPage* leaving = GetActivePage();
  if (leaving && !leaving->OnKillActive()) return false;
  // Leaving may have rebuilt the flow after the page.
  index = std::min(index, PageCount() - 1);
  Show(index);
  return true;
}

void WizardSheet::Show(int index) {
  m_current = index;
  WizardPage* page = m_pages[index];
  if (!page->IsBuilt()) {
    page->hide();
    page->EnsureBuilt();
    page->show();
    // The hint is useful only once the controls exist. The minimum only grows, so a 300x200 stack
    // meeting a 250x260 page becomes 300x260 and later pages do not shrink it.
    m_stack->setMinimumSize(m_stack->minimumSize().expandedTo(page->sizeHint()));
  }
  m_stack->setCurrentWidget(page);
  const bool last = index == PageCount() - 1;
  // With three pages the defaults are kNext, kBack | kNext and kBack | kFinish; a single page gets
  // kFinish alone. They are set before OnSetActive so that the page has the last word.
  SetWizardButtons((index > 0 ? kBack : 0) | (last ? kFinish : kNext));
  page->OnSetActive();
}

void WizardSheet::showEvent(QShowEvent* event) {
  // The event comes again when a hidden sheet is shown again; the check on m_current keeps the
  // page it was on.
  if (m_current < 0 && !m_pages.empty()) Show(0);
  QDialog::showEvent(event);
}

}  // namespace platform::ui
