#pragma once
// The last page: switches both gateway directions after the e-mail answer, writes the whole
// gateway configuration and has the gateway reload it; Finish may start the console.

#include "wizard/CVelumoWizardPropPage.h"

class CEmailGatewayConnection;

class CVelumoSetupCompletePropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kIdLaunchConsole = 1034;
  static constexpr const char* kConsoleProgram = "velumo-console";

  explicit CVelumoSetupCompletePropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {
    setObjectName(QStringLiteral("complete"));
  }
  void SetEmailGateway(CEmailGatewayConnection* gateway) { m_gateway = gateway; }

  void BuildPage() override;
  void OnSetActive() override;
  bool OnWizardFinish() override;

 private:
  CEmailGatewayConnection* m_gateway = nullptr;
  bool m_launchConsole = true;
};
