#pragma once
// One page of a PropertySheet. A page's controls are built on its first display (BuildPage),
// not when it is added, so a page that is never shown reads nothing and writes nothing.
//
// The sheet calls, on the user-interface thread:
//   BuildControls once, before the sheet is first shown (or when the page joins a shown
//               sheet): the page's controls alone, no value read and nothing started, so that
//               the sheet can take the size of its largest page once;
//   BuildPage   once, before the page is first shown: its values, its timers;
//   OnSetActive each time the page becomes the current one;
//   OnKillActive before another page is shown or the sheet applies: false keeps the page;
//   OnApply     on OK and Apply, for every built page: false stops the apply and keeps the
//               sheet open (the page has told the user why);
//   OnCancel    on Cancel, for every built page.

#include <QString>
#include <QWidget>

namespace platform::ui {

class PropertySheet;

class PropertyPage : public QWidget {
 public:
  explicit PropertyPage(const QString& caption);

  const QString& Caption() const { return m_caption; }
  bool IsBuilt() const { return m_built; }
  // The sheet that holds the page now; null while it is not in one.
  PropertySheet* Sheet() const { return m_sheet; }

  // Makes the sheet's Apply button available (or, with false, this page no longer asks for it).
  void SetModified(bool modified = true);
  bool IsModified() const { return m_modified; }

  virtual void BuildControls() {}
  virtual void BuildPage() {}
  virtual void OnSetActive() {}
  virtual bool OnKillActive() { return true; }
  virtual bool OnApply() { return true; }
  virtual void OnCancel() {}

 private:
  friend class PropertySheet;
  void EnsureControls();
  void EnsureBuilt();

  QString m_caption;
  PropertySheet* m_sheet = nullptr;
  bool m_controlsBuilt = false;
  bool m_built = false;
  bool m_modified = false;
};

}  // namespace platform::ui
