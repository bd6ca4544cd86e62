#pragma once
// Advanced options "POP3": how often the mailbox is polled, 10 to 3600 whole seconds.

#include "console/CEmailGatewayOptionsPage.h"

class CEmailGatewayPOP3OptionsPage : public CEmailGatewayOptionsPage {
 public:
  static constexpr int kIdPeriod = 1152;
  static constexpr int kMinSeconds = 10, kMaxSeconds = 3600;
  explicit CEmailGatewayPOP3OptionsPage(CEmailGWConfiguration* config)
      : CEmailGatewayOptionsPage(QStringLiteral("POP3"), config) {}
  void BuildPage() override;

 protected:
  bool TakeValues() override;
  void StoreValues() override;

 private:
  int m_seconds = 60;
};
