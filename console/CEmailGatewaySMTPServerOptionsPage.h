#pragma once
// Advanced options "SMTP Server": the listener binds to every address (empty value) or to the
// one IPv4 address of the four fields.

#include <string>

#include "console/CEmailGatewayOptionsPage.h"

class CEmailGatewaySMTPServerOptionsPage : public CEmailGatewayOptionsPage {
 public:
  static constexpr int kIdAll = 1149, kIdOnly = 1150, kIdAddress = 1151;
  explicit CEmailGatewaySMTPServerOptionsPage(CEmailGWConfiguration* config)
      : CEmailGatewayOptionsPage(QStringLiteral("SMTP Server"), config) {}
  void BuildPage() override;
  // The four fields of the address control, first to last.
  class QLineEdit* Field(int i) const;

 protected:
  bool TakeValues() override;
  void StoreValues() override;

 private:
  void UpdateEnabling();
  std::string m_address;
};
