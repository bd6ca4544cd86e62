#pragma once
// One page of a WizardSheet. Its controls are built when it is first shown (BuildPage); when the
// sheet takes the page out, its controls are destroyed, so a page added again is built anew.
//
// The sheet calls, on the user-interface thread:
//   BuildPage      before the page is shown for the first time since it was added;
//   OnSetActive    each time it becomes the current page (after the sheet set the default
//                  buttons, so the page may change them with SetWizardButtons);
//   OnWizardNext / OnWizardBack   on Next / Back: -1 keeps the page, 0 goes on;
//   OnKillActive   before another page is shown: false keeps the page;
//   OnWizardFinish on Finish: false keeps the sheet open;
//   OnQueryCancel  on Cancel and on closing the window: false keeps the sheet open.

#include <QWidget>

namespace platform::ui {

class WizardSheet;

class WizardPage : public QWidget {
 public:
  WizardPage();

  bool IsBuilt() const { return m_built; }
  WizardSheet* Sheet() const { return m_sheet; }

  virtual void BuildPage() {}
  virtual void OnSetActive() {}
  virtual bool OnKillActive() { return true; }
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardBack() { return 0; }
  virtual bool OnWizardFinish() { return true; }
  virtual bool OnQueryCancel() { return true; }

 private:
  friend class WizardSheet;
  void EnsureBuilt();
  // Deletes the controls, so that the next display builds them again.
  void DestroyControls();

  WizardSheet* m_sheet = nullptr;
  bool m_built = false;
};

}  // namespace platform::ui
