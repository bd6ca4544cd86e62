/*
 * Creates the hosted control before loading it, and lets Next pass when no control is set or its
 * save succeeds.
 */
#include "wizard/CVelumoControlHostPropPage.h"

#include <QLabel>

void CVelumoControlHostPropPage::BuildPage() {
  QLabel* title = AddTitle(QStringLiteral("Title"));
  SetPicture(m_picture, 145, 65);
  if (m_control) {
    m_control->CreateChild(this, kControlRect);
    m_control->LoadSettings();
  }
  title->setText(m_title);
}

int CVelumoControlHostPropPage::OnWizardNext() {
  if (m_control && !m_control->SaveSettings()) return -1;
  return 0;
}
