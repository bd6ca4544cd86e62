/*
 * Assembles the sheet from pages that all work on its one configuration, m_config. The constructor
 * creates all four pages, and AddPages loads the configuration and shows those that fit the
 * protocol. Applied pages change m_config in memory; nothing is written until SaveConfiguration.
 */
#include "console/CEmailGatewayAdvancedOptionsPropSheet.h"

#include <QPushButton>
#include <QToolButton>

#include "console/CEmailGatewayAccessControlPage.h"
#include "console/CEmailGatewayPOP3OptionsPage.h"
#include "console/CEmailGatewayRoutingPage.h"
#include "console/CEmailGatewaySMTPServerOptionsPage.h"
#include "platform/ui/DialogLayout.h"

CEmailGatewayAdvancedOptionsPropSheet::CEmailGatewayAdvancedOptionsPropSheet(
    const std::string& toAddress)
    : PropertySheet(QStringLiteral("Email Gateway Advanced Options")),
      m_routing(std::make_unique<CEmailGatewayRoutingPage>(&m_config, toAddress)),
      m_access(std::make_unique<CEmailGatewayAccessControlPage>(&m_config)),
      m_smtp(std::make_unique<CEmailGatewaySMTPServerOptionsPage>(&m_config)),
      m_pop3(std::make_unique<CEmailGatewayPOP3OptionsPage>(&m_config)) {
  // OK and Cancel only.
  if (auto* apply = platform::ui::FindControl<QPushButton>(this, platform::ui::kIdApplyNow))
    apply->hide();
  if (auto* menu = findChild<QToolButton*>(QStringLiteral("menu"))) menu->hide();
}

CEmailGatewayAdvancedOptionsPropSheet::~CEmailGatewayAdvancedOptionsPropSheet() {
  // The page objects belong to this class, so they leave the sheet before the members destroy
  // them. Counting down keeps the remaining indices valid.
  for (int i = PageCount() - 1; i >= 0; --i) RemovePage(GetPage(i));
}

void CEmailGatewayAdvancedOptionsPropSheet::AddPages(int protocolChoice) {
  // Pages fill their controls from m_config when built, so it must be loaded before they are
  // added.
  m_config.Load();
  AddPage(m_routing.get());
  AddPage(m_access.get());
  if (protocolChoice == 1) AddPage(m_smtp.get());
  if (protocolChoice == 0) AddPage(m_pop3.get());
}

bool CEmailGatewayAdvancedOptionsPropSheet::IsModified() const {
  // A page that was never added cannot have been applied, so asking all four is correct for either
  // protocol.
  return m_routing->IsChanged() || m_access->IsChanged() || m_smtp->IsChanged() ||
         m_pop3->IsChanged();
}

void CEmailGatewayAdvancedOptionsPropSheet::SaveConfiguration() { m_config.Save(); }
