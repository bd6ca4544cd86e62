#pragma once
// The setup wizard: the settings model, every page, and the page flow that decides which pages
// follow each other (rebuilt after the active page whenever a page changes a choice).

#include <memory>
#include <vector>

#include "platform/ui/WizardSheet.h"
#include "wizard/CVelumoPendingPropPage.h"
#include "wizard/CVelumoStartupPropPage.h"
#include "wizard/CVelumoTestPropPage.h"
#include "wizard/CVelumoTransportSelectorPropPage.h"
#include "wizard/CVelumoTransportSetupPropPage.h"
#include "wizard/CVelumoUsagePropPage.h"
#include "wizard/WizardSettings.h"

class CVelumoSetupWizardPropSheet : public platform::ui::WizardSheet {
 public:
  CVelumoSetupWizardPropSheet();
  ~CVelumoSetupWizardPropSheet() override;

  // Removes every page after the active one and adds the flow's pages that are missing.
  void RebuildPageFlow();
  int AddPageOnce(platform::ui::WizardPage* page);

  WizardSettings& Model() { return m_model; }

  WizardSettings m_model;
  CVelumoUsagePropPage m_usage{m_model};
  CVelumoTransportSelectorPropPage m_sendChoice{m_model, WizardSettings::kSend};
  CVelumoTransportSetupPropPage m_sendSetup{m_model, WizardSettings::kSend};
  CVelumoTransportSelectorPropPage m_receiveChoice{m_model, WizardSettings::kReceive};
  CVelumoTransportSetupPropPage m_receiveSetup{m_model, WizardSettings::kReceive};
  CVelumoPendingPropPage m_diallingRules{m_model, "dialling", "Please enter your dialling rules"};
  CVelumoStartupPropPage m_startup{m_model};
  CVelumoTestPropPage m_test{m_model};
  CVelumoPendingPropPage m_emailOptions{m_model, "email-options", "Email Integration"};
  CVelumoPendingPropPage m_emailConnectivity{m_model, "email-connectivity", "Email Connectivity"};
  CVelumoPendingPropPage m_pop3Host{m_model, "pop3", "Please enter details of your POP3 server"};
  CVelumoPendingPropPage m_smtpListenerHost{m_model, "smtp-listener", "Please enter SMTP Server settings for Velumo"};
  CVelumoPendingPropPage m_smtpServerHost{m_model, "smtp-server", "Please enter details of your SMTP server"};
  CVelumoPendingPropPage m_complete{m_model, "complete", "Velumo Setup Complete"};
};
