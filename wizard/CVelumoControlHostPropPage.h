#pragma once
// A page that shows one settings control: built and loaded with the page, saved on Next (a
// control that refuses keeps the wizard on the page).

#include "wizard/CSettingsCtrl.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoControlHostPropPage : public CVelumoWizardPropPage {
 public:
  // Where the control sits in the page, in pixels.
  static constexpr QRect kControlRect{15, 95, 385, 225};

  CVelumoControlHostPropPage(WizardSettings& model, QString name, int picture)
      : CVelumoWizardPropPage(model), m_picture(picture) {
    setObjectName(std::move(name));
  }
  void SetSettingsCtrl(CSettingsCtrl* control) { m_control = control; }
  void SetTitle(QString title) { m_title = std::move(title); }
  CSettingsCtrl* SettingsCtrl() const { return m_control; }

  void BuildPage() override;
  int OnWizardNext() override;

 private:
  CSettingsCtrl* m_control = nullptr;
  QString m_title = QStringLiteral("Title");
  int m_picture;
};
