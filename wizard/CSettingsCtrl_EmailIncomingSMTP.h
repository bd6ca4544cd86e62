#pragma once
// The SMTP server through which the gateway mails received SMS and its reports: server, To and
// From addresses, the login (through the SMTP security dialog), the SMTP test through the
// gateway, and the SMS-to-e-mail processor's state in a hidden status edit.

#include "wizard/CSettingsCtrl.h"

class CSettingsCtrl_EmailIncomingSMTP : public CSettingsCtrl {
 public:
  static constexpr int kIdSmtpServer = 1046, kIdSecurity = 1134, kIdToAddress = 1049,
                       kIdFromAddress = 1045, kIdTest = 1018, kIdStatus = 1048;

  void LoadSettings() override;
  void OnTestSMTP();
  void OnSecurity();

  const std::string& Username() const { return m_username; }
  void SetCredentials(std::string username, std::string password) {
    m_username = std::move(username);
    m_password = std::move(password);
  }

 protected:
  void BuildControls(QWidget* window) override;
  std::string ReadAndCheck() override;
  void StoreSettings() override;
  const char* ClassName() const override { return "CSettingsCtrl_EmailIncomingSMTP"; }
  StatusQuery StatusText() const override;
  int StatusId() const override { return kIdStatus; }

 private:
  void ReadControls();
  std::string m_from, m_server, m_to, m_username, m_password;
};
