#pragma once
// Turns the stored configuration into the wizard's choices and writes them back: the transport
// selection into the eight handset slots, the e-mail switches, and asks the running server and
// the e-mail gateway to reload. Stateless.
//
// Writing a slot changes only its Enabled, Incoming, Outgoing and Transport values; what a
// plug-in's settings window stored in the slot stays as it is. A transport that cannot receive
// is never written to a receiving slot.
//
// Failures: registry errors of Load/Apply reach the caller as COM errors; the two refreshes
// show their own errors in the error box and return. A server that is not running, also one
// that cannot be reached (not installed, no service manager) or that was ending, is not asked
// to reload (or refused it) and nothing is shown: it reads the configuration when it starts.

#include "wizard/WizardSettings.h"

class CEmailGatewayConnection;

class CVelumoConfigHelper {
 public:
  void LoadTransportSelection(WizardSettings& model);
  void ApplyTransportSelection(WizardSettings& model);
  void RefreshSMSEngineConfiguration();
  // False when the gateway could not reload (the error box has shown why).
  bool RefreshEmailGWConfiguration(CEmailGatewayConnection& gateway);
  void LoadEmailIntegration(WizardSettings& model);
  void ApplyEmailIntegration(WizardSettings& model);
};
