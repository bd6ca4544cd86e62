/*
 * Runs a tabbed dialog over pages it does not own. m_pages mirrors the tab order, and m_current is
 * the page last accepted as current, which may briefly differ from the tab widget's own index
 * while a switch is being decided. User clicks and SetActivePage both arrive in OnTabChanging,
 * which asks the old page and then activates the new one. Changes the sheet makes to the tabs
 * itself are wrapped in m_switching so that this handler ignores them.
 */
#include "platform/ui/PropertySheet.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/PropertyPage.h"

namespace platform::ui {

PropertySheet::PropertySheet(const QString& caption, QWidget* owner) : QDialog(owner) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  m_notice = new QLabel(this);
  m_notice->setObjectName("notice");
  m_notice->setWordWrap(true);
  m_notice->hide();
  layout->addWidget(m_notice);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("tabs");
  m_tabs->setUsesScrollButtons(false);
  layout->addWidget(m_tabs, 1);

  auto* row = new QHBoxLayout();
  m_leftButtons = new QHBoxLayout();
  row->addLayout(m_leftButtons);
  m_menuButton = new QToolButton(this);
  m_menuButton->setObjectName("menu");
  m_menuButton->setText(tr("Menu"));
  m_menuButton->setPopupMode(QToolButton::InstantPopup);
  m_menu = new QMenu(m_menuButton);
  m_menuButton->setMenu(m_menu);
  row->addWidget(m_menuButton);
  row->addStretch();
  auto addButton = [&](int id, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::number(id));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Enter away from OK.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
  };
  QPushButton* ok = addButton(kIdOk, "OK");
  ok->setDefault(true);
  QPushButton* cancel = addButton(kIdCancel, "Cancel");
  // "A&pply": the console's own "&Advanced" button beside it takes Alt+A.
  m_apply = addButton(kIdApplyNow, "A&pply");
  m_apply->setEnabled(false);
  layout->addLayout(row);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_apply, &QPushButton::clicked, this, [this] { PressApply(); });
  connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanging(index); });
}

void PropertySheet::SetNotice(const QString& text) {
  m_notice->setText(text);
  m_notice->setVisible(!text.isEmpty());
}

QString PropertySheet::Notice() const { return m_notice->text(); }

PropertySheet::~PropertySheet() {
  // The pages belong to their makers: hand them back before the tab widget goes.
  for (PropertyPage* page : m_pages) {
    // A page may outlive the sheet; with a null m_sheet its SetModified no longer reaches for the
    // Apply button.
    page->m_sheet = nullptr;
    page->setParent(nullptr);
  }
}

void PropertySheet::AddPage(PropertyPage* page) {
  if (GetPageIndex(page) >= 0) return;
  m_pages.push_back(page);
  page->m_sheet = this;
  // Adding the first tab makes the tab widget emit currentChanged from inside addTab, before
  // m_current is settled below, so the handler is kept out.
  m_switching = true;
  m_tabs->addTab(page, page->Caption());
  m_switching = false;
  if (isVisible()) SizeToPages();
  if (m_current < 0) {
    m_current = 0;
    // A shown sheet has already had its showEvent, so the first page must be activated here. In a
    // hidden sheet the building waits for showEvent.
    if (isVisible()) Activate(page);
  }
  UpdateApplyButton();
}

void PropertySheet::RemovePage(PropertyPage* page) {
  const int index = GetPageIndex(page);
  if (index < 0) return;
  // Noted before the removal, because m_current is compared with the index the page had while it
  // was still in the list.
  const bool wasCurrent = index == m_current;
  m_switching = true;
  m_tabs->removeTab(index);
  m_switching = false;
  m_pages.erase(m_pages.begin() + index);
  page->hide();
  page->setParent(nullptr);
  page->m_sheet = nullptr;
  if (m_pages.empty()) {
    m_current = -1;
  } else if (wasCurrent) {
    // The left neighbour takes over: removing current page 2 selects page 1, and removing current
    // page 0 selects the page that has moved into index 0. The leaving page is not asked through
    // OnKillActive.
    m_current = std::max(0, index - 1);
    m_switching = true;
    m_tabs->setCurrentIndex(m_current);
    m_switching = false;
    Activate(m_pages[m_current]);
  } else if (index < m_current) {
    // The current page is the same but has moved one place left: with page 2 current, removing
    // page 0 makes it page 1. It is not activated again.
    --m_current;
  }
  UpdateApplyButton();
}

int PropertySheet::PageCount() const { return static_cast<int>(m_pages.size()); }

PropertyPage* PropertySheet::GetPage(int index) const {
  // An empty sheet has m_current -1, which gives null here, so GetActivePage needs no check of its
  // own.
  return index >= 0 && index < PageCount() ? m_pages[index] : nullptr;
}

int PropertySheet::GetPageIndex(const PropertyPage* page) const {
  auto it = std::find(m_pages.begin(), m_pages.end(), page);
  return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

PropertyPage* PropertySheet::GetActivePage() const { return GetPage(m_current); }

bool PropertySheet::SetActivePage(PropertyPage* page) {
  const int index = GetPageIndex(page);
  if (index < 0) return false;
  // The signal is delivered during this call, so OnTabChanging has already accepted the page or
  // put the old tab back. Comparing m_current then tells which; it is also true when the page was
  // current before.
  m_tabs->setCurrentIndex(index);
  return m_current == index;
}

void PropertySheet::OnTabChanging(int index) {
  // The tab widget has already switched when this runs, while m_current still names the page being
  // left. A refusal can therefore only switch back. An index of -1 means that no tab is left.
  if (m_switching || index == m_current || index < 0) return;
  PropertyPage* leaving = GetPage(m_current);
  if (leaving && leaving->IsBuilt() && !leaving->OnKillActive()) {
    m_switching = true;
    m_tabs->setCurrentIndex(m_current);
    m_switching = false;
    return;
  }
  m_current = index;
  Activate(m_pages[index]);
}

void PropertySheet::Activate(PropertyPage* page) {
  if (!page->IsBuilt()) {
    // Controls made inside a shown widget stay hidden; made inside a hidden one, they show
    // with it.
    page->hide();
    page->EnsureBuilt();
    page->show();
    // Only a page whose values need more room than its bare controls grows the sheet.
    MakeRoomFor(page);
  }
  page->OnSetActive();
}

void PropertySheet::MakeRoomFor(PropertyPage* page) {
  // The added pixels and the tab bar's height leave room for what surrounds the page inside the
  // tab widget.
  const QSize needed = page->sizeHint() + QSize(16, m_tabs->tabBar()->sizeHint().height() + 16);
  // expandedTo takes the larger value in each direction: a minimum of 400x300 and a need of
  // 350x320 give 400x320. The minimum only grows, so removing a large page does not shrink the
  // sheet.
  if (m_tabs->minimumSize().expandedTo(needed) == m_tabs->minimumSize()) return;
  m_tabs->setMinimumSize(m_tabs->minimumSize().expandedTo(needed));
  // The layout must take in the new minimum first, or sizeHint below would still answer the old
  // size.
  if (layout()) layout()->activate();
  resize(size().expandedTo(sizeHint()));
}

void PropertySheet::SizeToPages() {
  for (PropertyPage* page : m_pages) {
    if (page->m_controlsBuilt) continue;
    // Controls are built while the page is hidden, for the reason given in Activate. Only a page
    // that was not hidden before is shown again, so pages behind other tabs do not appear.
    const bool wasHidden = page->isHidden();
    page->hide();
    page->EnsureControls();
    if (!wasHidden) page->show();
    MakeRoomFor(page);
  }
}

bool PropertySheet::PressApply() {
  PropertyPage* current = GetActivePage();
  if (current && current->IsBuilt() && !current->OnKillActive()) return false;
  // Walks a copy, since OnApply may add or remove pages and so change m_pages. A page removed on
  // the way is still visited, so it must stay alive until the loop ends. When one page refuses,
  // those before it have already applied, and every modified flag stays as it was.
  for (PropertyPage* page : std::vector<PropertyPage*>(m_pages)) {
    if (page->IsBuilt() && !page->OnApply()) return false;
  }
  // The flags are written directly rather than through SetModified, so the button is updated once
  // for all pages.
  for (PropertyPage* page : m_pages) page->m_modified = false;
  UpdateApplyButton();
  return true;
}

QPushButton* PropertySheet::AddSheetButton(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString::number(id));
  button->setAutoDefault(false);
  m_leftButtons->addWidget(button);
  return button;
}

void PropertySheet::accept() {
  if (PressApply()) QDialog::accept();
}

void PropertySheet::reject() {
  // Cancel cannot be refused: OnKillActive is not asked and OnCancel answers nothing. The loop
  // walks m_pages itself, so OnCancel must not add or remove pages.
  for (PropertyPage* page : m_pages) {
    if (page->IsBuilt()) page->OnCancel();
  }
  QDialog::reject();
}

void PropertySheet::UpdateApplyButton() {
  m_apply->setEnabled(std::any_of(m_pages.begin(), m_pages.end(),
                                  [](const PropertyPage* page) { return page->IsModified(); }));
}

void PropertySheet::showEvent(QShowEvent* event) {
  // Every page's controls first: the sheet takes the largest page's size once, so showing a
  // page for the first time never resizes the window.
  SizeToPages();
  // Only an unbuilt page is activated, so hiding the sheet and showing it again does not repeat
  // OnSetActive.
  if (PropertyPage* page = GetActivePage(); page && !page->IsBuilt()) Activate(page);
  QDialog::showEvent(event);
}

}  // namespace platform::ui
