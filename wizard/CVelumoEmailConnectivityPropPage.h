#pragma once
// How e-mail reaches the gateway: by polling a POP3 mailbox, or through its own SMTP listener.
// Next stores the protocol and rebuilds the page flow (the mailbox or the listener page).

#include "platform/ui/CBitmapOptionButton.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoEmailConnectivityPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kIdPop3 = 1032, kIdSmtp = 1033;

  explicit CVelumoEmailConnectivityPropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {
    setObjectName(QStringLiteral("email-connectivity"));
  }
  void BuildPage() override;
  int OnWizardNext() override;

 private:
  platform::ui::OptionGroup m_group;
};
