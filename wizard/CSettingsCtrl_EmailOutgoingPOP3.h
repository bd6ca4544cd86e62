#pragma once
// The POP3 mailbox that the gateway polls for e-mail to send as SMS: server, user name and
// password, the POP3 test through the gateway, and the e-mail-to-SMS processor's state in a
// hidden status edit. Saving switches the routing to numbers in the subject.

#include "wizard/CSettingsCtrl.h"

class CSettingsCtrl_EmailOutgoingPOP3 : public CSettingsCtrl {
 public:
  static constexpr int kIdServer = 1042, kIdUsername = 1044, kIdPassword = 1043, kIdTest = 1017,
                       kIdStatus = 1047;

  void LoadSettings() override;
  void OnTestPOP3();

 protected:
  void BuildControls(QWidget* window) override;
  std::string ReadAndCheck() override;
  void StoreSettings() override;
  const char* ClassName() const override { return "CSettingsCtrl_EmailOutgoingPOP3"; }
  StatusQuery StatusText() const override;
  int StatusId() const override { return kIdStatus; }

 private:
  std::string m_server, m_username, m_password;
};
