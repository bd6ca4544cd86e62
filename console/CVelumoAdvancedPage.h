#pragma once
// The Advanced page: delivery reports and the notifications the server generates, five root
// values read once when the sheet is set up and written ("1"/"0", in the order below) by OK
// and Apply unless the sheet is read-only.

#include <array>

#include "platform/ui/PropertyPage.h"

class CVelumoPropSheet;

class CVelumoAdvancedPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdUseDeliveryReports = 1032, kIdGenDeliveryReports = 1035,
                       kIdGenFailureReports = 1036, kIdGenSentNotifications = 1037,
                       kIdGenSendFailureNotifications = 1078;

  CVelumoAdvancedPage();
  void SetPropSheet(CVelumoPropSheet* sheet);
  void BuildControls() override;
  void BuildPage() override;
  bool OnApply() override;
  // Delivery success, delivery failure or sent notifications on (the current, unsaved values).
  bool AnyNotificationEnabled() const;

 private:
  void OnSwitchChanged();
  void TakeSwitches();

  CVelumoPropSheet* m_sheet = nullptr;
  // UseDeliveryReports, GenDeliveryReports, GenFailureReports, GenSentNotifications,
  // GenSendFailureNotifications.
  std::array<bool, 5> m_values{};
};
