#pragma once
// A wizard: one page at a time with Back, Next, Finish and Cancel below it. The pages are owned
// by whoever made them; the sheet only shows them, so pages may be added and removed while it
// is open (a removed page loses its controls and is built anew when added again).
//
// Buttons: on every page change the sheet enables Back unless the page is the first and shows
// Next unless it is the last, where Finish takes its place; the page may then set them itself
// (SetWizardButtons). Next asks the page (OnWizardNext), then lets it go (OnKillActive) and shows
// the page after it; Back likewise. Cancel and closing the window ask the page
// (OnQueryCancel). Controls: Back "back", Next "next", Finish "finish", Cancel "cancel", and the
// window's menu (in place of the system menu, which a dialog here does not have) "menu", empty
// and hidden until an entry is added to Menu().
//
// Threads: the user-interface thread only.

#include <vector>

#include <QDialog>

class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace platform::ui {

class WizardPage;

class WizardSheet : public QDialog {
 public:
  enum Buttons { kBack = 1, kNext = 2, kFinish = 4, kDisabledFinish = 8 };

  WizardSheet(const QString& caption, QWidget* owner = nullptr);
  ~WizardSheet() override;

  // Appends the page; a page already in the sheet stays where it is.
  void AddPage(WizardPage* page);
  // Takes the page out and destroys its controls. The current page cannot be removed.
  void RemovePage(WizardPage* page);
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  WizardPage* GetPage(int index) const;
  int GetPageIndex(const WizardPage* page) const;  // -1 when not in the sheet
  WizardPage* GetActivePage() const { return GetPage(m_current); }
  int GetActiveIndex() const { return m_current; }

  // Any combination of Buttons: Back enabled, Next enabled, Finish shown (in Next's place),
  // Finish shown but disabled.
  void SetWizardButtons(int buttons);
  int WizardButtons() const { return m_buttons; }

  // The buttons' work, as a click does it: true when the sheet moved on (or closed).
  bool PressNext();
  bool PressBack();
  bool PressFinish();
  bool PressCancel();
  // The window's menu; its button shows once the menu has an entry.
  QMenu* Menu();

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Makes `index` current: builds the page when needed, default buttons, OnSetActive.
  void Show(int index);
  bool MoveTo(int index);

  QStackedWidget* m_stack;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_finish;
  QToolButton* m_menuButton;
  QMenu* m_menu;
  QPushButton* m_cancel;
  std::vector<WizardPage*> m_pages;
  int m_current = -1;
  int m_buttons = 0;
};

}  // namespace platform::ui
