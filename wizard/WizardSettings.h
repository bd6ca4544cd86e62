#pragma once
// The wizard's choices (directions, transports, dialling expression, e-mail integration) and
// the two configurations it edits. Owned by the sheet; pages hold it by reference.
//
// Transport ids: 1 "GSM Modem", 2 "Handset" (shown "GSM Handset"), 3 "HTTP" (shown "Internet
// Gateway (HTTP)"), 4 "TAP" (shown "TAP Dial-up"); 0 none.
//
// Threads: the user-interface thread only.

#include <functional>
#include <string>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/config/CSystemConfiguration.h"

class WizardSettings {
 public:
  enum Direction : bool { kReceive = false, kSend = true };

  WizardSettings();

  static std::string GetTransportDisplayName(int id);
  static std::string GetTransportRegistryName(int id);
  // Only the GSM devices receive; the gateway and paging transports send only.
  static bool CanReceive(int id) { return id == 1 || id == 2; }
  void SetTransportFromName(const std::string& name, bool direction);
  // The handset slot carrying the direction; 0 when the direction is off.
  int TransportSlotForDirection(bool direction) const;
  int& TransportFor(bool direction) { return direction ? sendTransport : receiveTransport; }

  // Asks the sheet to rebuild the page flow.
  void UpdatePageFlow() const {
    if (pageFlowChanged) pageFlowChanged();
  }
  const std::string& GetInstalledPath() const { return systemConfiguration.GetInstalledPath(); }

  bool receive = true;
  bool send = true;
  std::string numberProcessingExpr;
  bool numberProcessingExprExists = false;
  std::function<void()> pageFlowChanged;  // set by the sheet
  int receiveTransport = 0;
  int sendTransport = 0;
  bool emailIntegration = false;

 private:
  std::string m_errorText;

 public:
  CSystemConfiguration systemConfiguration{m_errorText};
  CEmailGWConfiguration emailConfiguration{m_errorText};
};
