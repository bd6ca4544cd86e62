#pragma once
// "Operator Email Settings": the SMTP server, account and addresses of the health monitor's
// alert e-mails, with a test that has the e-mail gateway send one with these values.

#include <cstdint>
#include <string>

#include <QDialog>

class CEmailGatewayConnection;

class COperatorEmailSettingsDlg : public QDialog {
 public:
  static constexpr int kIdSmtpServer = 1169, kIdUsername = 1005, kIdPassword = 1008, kIdPort = 1009,
                       kIdToAddress = 1166, kIdFromAddress = 1167, kIdTest = 1017;
  struct Values {
    std::string smtpServer;
    int32_t port = 0;
    std::string username;
    std::string password;
    std::string toAddress;
    std::string fromAddress;
  };

  COperatorEmailSettingsDlg(QWidget* owner, CEmailGatewayConnection& gateway);
  void SetValues(const Values& values);
  Values GetValues() const;
  void OnTestSettings();

 private:
  CEmailGatewayConnection& m_gateway;
};
