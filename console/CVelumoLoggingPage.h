#pragma once
// The Logging page: the message log of each direction on or off, and the Setup buttons that
// open the "SMS Logging" dialog of that direction. Leaving the page checks both directions'
// settings (Incoming first; only the first failing one is reported); OK and Apply store both
// with their Enabled boxes and ask the engine to reload. A read-only sheet checks and stores
// nothing and keeps the Setup buttons disabled.
//
// Threads: the user-interface thread only.

#include "platform/ui/PropertyPage.h"

class CVelumoPropSheet;

class CVelumoLoggingPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdEnableIncoming = 1079, kIdEnableOutgoing = 1080, kIdSetupIncoming = 1017,
                       kIdSetupOutgoing = 1018;

  CVelumoLoggingPage();
  void SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }
  void BuildControls() override;
  void BuildPage() override;
  bool OnKillActive() override;
  bool OnApply() override;
  // Opens the dialog of the direction (0 outgoing, 1 incoming).
  void OnSetup(int direction);

 private:
  void UpdateButtons();

  CVelumoPropSheet* m_sheet = nullptr;
};
