#pragma once
// The transport of one direction: GSM modem, mobile phone, internet gateway or TAP service.
// The receive page offers only the GSM devices (the others cannot receive); while sending goes
// through a GSM device, receiving must use that same device. Leaving the page stores the choice
// and rebuilds the page flow.

#include "platform/ui/CBitmapOptionButton.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoTransportSelectorPropPage : public CVelumoTransportPropPage {
 public:
  static constexpr int kGsmModem = 1013;
  static constexpr int kMobilePhone = 1014;
  static constexpr int kInternetGateway = 1015;
  static constexpr int kTapService = 1016;
  static constexpr int kSameSettingsNote = 1023;

  using CVelumoTransportPropPage::CVelumoTransportPropPage;
  void BuildPage() override;
  bool OnKillActive() override;
  // The chosen transport's id; 0 when none is chosen.
  int Transport() const;

 private:
  void Choose(int transport);
  platform::ui::OptionGroup m_group;
};
