#pragma once
// The setup wizard: the settings model, every page, and the page flow that decides which pages
// follow each other (rebuilt after the active page whenever a page changes a choice).

#include <memory>
#include <vector>

#include "console/CEmailGatewayConnection.h"
#include "platform/ui/WizardSheet.h"
#include "wizard/CSettingsCtrl_EmailIncomingSMTP.h"
#include "wizard/CSettingsCtrl_EmailOutgoingPOP3.h"
#include "wizard/CSettingsCtrl_EmailOutgoingSMTP.h"
#include "wizard/CVelumoControlHostPropPage.h"
#include "wizard/CVelumoDiallingRulesPropPage.h"
#include "wizard/CVelumoEmailConnectivityPropPage.h"
#include "wizard/CVelumoEmailOptionsPropPage.h"
#include "wizard/CVelumoSetupCompletePropPage.h"
#include "wizard/CVelumoStartupPropPage.h"
#include "wizard/CVelumoTestPropPage.h"
#include "wizard/CVelumoTransportSelectorPropPage.h"
#include "wizard/CVelumoTransportSetupPropPage.h"
#include "wizard/CVelumoUsagePropPage.h"
#include "wizard/WizardSettings.h"

class CVelumoSetupWizardPropSheet : public platform::ui::WizardSheet {
 public:
  // The menu entry that opens the About dialog, named by the design's command id.
  static constexpr int kCmdAbout = 0x0010;

  CVelumoSetupWizardPropSheet();
  ~CVelumoSetupWizardPropSheet() override;

  // Removes every page after the active one and adds the flow's pages that are missing.
  void RebuildPageFlow();
  int AddPageOnce(platform::ui::WizardPage* page);

  WizardSettings& Model() { return m_model; }
  // The e-mail gateway the e-mail pages reach (tests put their own).
  void SetEmailGateway(std::unique_ptr<CEmailGatewayConnection> gateway);
  CEmailGatewayConnection& GetEmailGateway() { return *m_gateway; }
  // "About Velumo Setup Wizard", modal.
  void ShowAbout();

  WizardSettings m_model;
  std::shared_ptr<CEmailGatewayConnection> m_gateway;  // outlives the controls that use it
  CVelumoUsagePropPage m_usage{m_model};
  CVelumoTransportSelectorPropPage m_sendChoice{m_model, WizardSettings::kSend};
  CVelumoTransportSetupPropPage m_sendSetup{m_model, WizardSettings::kSend};
  CVelumoTransportSelectorPropPage m_receiveChoice{m_model, WizardSettings::kReceive};
  CVelumoTransportSetupPropPage m_receiveSetup{m_model, WizardSettings::kReceive};
  CVelumoDiallingRulesPropPage m_diallingRules{m_model};
  CVelumoStartupPropPage m_startup{m_model};
  CVelumoTestPropPage m_test{m_model};
  CVelumoEmailOptionsPropPage m_emailOptions{m_model};
  CVelumoEmailConnectivityPropPage m_emailConnectivity{m_model};
  CSettingsCtrl_EmailOutgoingPOP3 m_pop3Ctrl;
  CSettingsCtrl_EmailOutgoingSMTP m_smtpListenerCtrl;
  CSettingsCtrl_EmailIncomingSMTP m_smtpServerCtrl;
  CVelumoControlHostPropPage m_pop3Host{m_model, "pop3", 146};
  CVelumoControlHostPropPage m_smtpListenerHost{m_model, "smtp-listener", 146};
  CVelumoControlHostPropPage m_smtpServerHost{m_model, "smtp-server", 145};
  CVelumoSetupCompletePropPage m_complete{m_model};
};
