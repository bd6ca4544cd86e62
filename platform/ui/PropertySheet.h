#pragma once
// A property sheet: tabbed pages with OK, Cancel and Apply, room for buttons of the sheet's own
// at the lower left and a menu button (the window menu's entries of the design). The pages are
// owned by whoever made them (usually the sheet's subclass, as members); the sheet only shows
// them, so pages may be added and removed while the sheet is open.
//
// OK and Apply: the current page is asked to let go (OnKillActive), then every built page
// applies (OnApply) in page order; a refusal stops there and leaves the sheet open. After a
// complete apply no page is modified and Apply is disabled. OK then closes the sheet; Cancel
// tells every built page and closes it. Controls: OK 1, Cancel 2, Apply 12321, the tab bar
// "tabs", the menu button "menu", the notice line above the tabs "notice".
//
// Size: at its first show the sheet builds every page's controls (PropertyPage::BuildControls,
// no values) and takes the largest page's size, so that switching tabs does not resize it.
//
// Threads: the user-interface thread only.

#include <vector>

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace platform::ui {

class PropertyPage;

inline constexpr int kIdApplyNow = 12321;

class PropertySheet : public QDialog {
 public:
  PropertySheet(const QString& caption, QWidget* owner = nullptr);
  ~PropertySheet() override;

  // Appends the page (its tab shows its caption); a page already in the sheet stays where it is.
  void AddPage(PropertyPage* page);
  // Takes the page out (not destroyed; it keeps what it was built with). The page before it
  // becomes current when it was.
  void RemovePage(PropertyPage* page);
  int PageCount() const;
  PropertyPage* GetPage(int index) const;
  int GetPageIndex(const PropertyPage* page) const;  // -1 when not in the sheet
  PropertyPage* GetActivePage() const;
  // Shows the page; false when the current page refused to be left or the page is not here.
  bool SetActivePage(PropertyPage* page);

  // The Apply button's work (PSBTN_APPLYNOW): true when every built page applied.
  bool PressApply();

  // A push button of the sheet's own at the lower left, in the order added.
  QPushButton* AddSheetButton(int id, const QString& text);
  // One line above the tabs (the sheet's state, such as read-only); hidden while empty.
  void SetNotice(const QString& text);
  QString Notice() const;

  // The menu of the menu button.
  QMenu* Menu() const { return m_menu; }

  void accept() override;
  void reject() override;

  void UpdateApplyButton();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnTabChanging(int index);
  // Builds the page when it was not built yet, then tells it that it is current.
  void Activate(PropertyPage* page);
  // Builds the controls of every page that has none yet and makes room for the largest.
  void SizeToPages();
  // Widens the tabs (and the window) when the page needs more than they have.
  void MakeRoomFor(PropertyPage* page);

  QLabel* m_notice;
  QTabWidget* m_tabs;
  QHBoxLayout* m_leftButtons;
  QToolButton* m_menuButton;
  QMenu* m_menu;
  QPushButton* m_apply;
  std::vector<PropertyPage*> m_pages;
  int m_current = -1;
  bool m_switching = false;
};

}  // namespace platform::ui
