#pragma once
// The first page: sending only, receiving only, or both. Next stores the usage (rebuilding the
// page flow when it changed) and stops a running engine, so that the transport pages can use
// the devices.

#include "platform/ui/CBitmapOptionButton.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoUsagePropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kSendOnly = 1019;
  static constexpr int kReceiveOnly = 1020;
  static constexpr int kBoth = 1021;

  explicit CVelumoUsagePropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {}
  void BuildPage() override;
  int OnWizardNext() override;

 private:
  platform::ui::OptionGroup m_group;
};
