#pragma once
// Advanced options "Routing": how the phone number of an e-mail is found (Subject, To address
// or a fixed number) and where received SMS go (smart routing, addresses in the text).

#include <string>

#include "console/CEmailGatewayOptionsPage.h"

class CEmailGatewayRoutingPage : public CEmailGatewayOptionsPage {
 public:
  static constexpr int kIdSubject = 1053, kIdToAddress = 1057, kIdFixed = 1054,
                       kIdFixedNumber = 1052, kIdSmartRouting = 1127, kIdExtractEmail = 1126,
                       kIdNote = 1128;
  CEmailGatewayRoutingPage(CEmailGWConfiguration* config, std::string toAddress);
  void BuildPage() override;

 protected:
  bool TakeValues() override;
  void StoreValues() override;

 private:
  std::string m_toAddress;
  int m_choice = 0;
  std::string m_fixedNumber;
  bool m_smartRouting = false, m_extractEmail = false;
};
