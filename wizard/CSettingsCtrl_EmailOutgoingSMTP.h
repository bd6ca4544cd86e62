#pragma once
// The gateway's own SMTP listener that receives e-mail to send as SMS: its port (1 to 65535),
// and the example address with this computer's name. Saving switches the routing to numbers in
// the recipients' addresses; on port 25 it offers to stop another mail service holding it.

#include "wizard/CSettingsCtrl.h"

class CSettingsCtrl_EmailOutgoingSMTP : public CSettingsCtrl {
 public:
  static constexpr int kIdPort = 1123, kIdNote = 1125;

  void LoadSettings() override;
  void CheckSMTPVirtualServer();

 protected:
  void BuildControls(QWidget* window) override;
  std::string ReadAndCheck() override;
  void StoreSettings() override;
  void AfterSave() override;
  const char* ClassName() const override { return "CSettingsCtrl_EmailOutgoingSMTP"; }

 private:
  std::string m_port;
};
