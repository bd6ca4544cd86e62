#pragma once
// The plug-in face of the built-in GSM transports: the configuration half of the transport
// contract (resource usage, validation of the slot's settings) for a "Handset" or "GSM Modem"
// slot, and fixed answers for the transport half, since the server sends through its own AT
// transport. One class serves both types; the type name is given at construction.
//
// Answers: outgoing and incoming supported, no permanent connection, never connected; Connect
// checks initialisation and the device number and does nothing else; Disconnect does nothing;
// SendMessage succeeds without touching its out arguments; no kept error texts (always "").
// The settings windows and the test window come from the window library velumo_at_ui.so,
// loaded on first use (a plug-in without it fails those three methods with a text naming it).
// Failures: the contract's error convention under "CVelumoATTransport::<method>".

#include "plugins/at/CVelumoATSettings.h"
#include "plugins/common/TransportPluginObject.h"

namespace plugins::at {

class CVelumoATTransport : public TransportPluginObject {
 public:
  CVelumoATTransport(const PluginClassEntry& entry, std::string transportTypeName);

  HRESULT get_SupportsOutgoing(VARIANT_BOOL* value) override;
  HRESULT get_SupportsIncoming(VARIANT_BOOL* value) override;
  HRESULT get_PermanentConnection(VARIANT_BOOL* value) override;
  HRESULT get_IsConnected(VARIANT_BOOL* value) override;
  HRESULT get_DisconnectRequired(VARIANT_BOOL* value) override;
  HRESULT get_ShortErrorMessage(std::string* text) override;
  HRESULT get_LongErrorMessage(std::string* text) override;
  HRESULT Disconnect() override;
  HRESULT SendMessage(int32_t jobId, int32_t messageType, const std::string& phoneNumber,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, std::string* messageReference,
                      int32_t* messageRejected) override;
  // "COM port" and the slot's CommPort as stored.
  HRESULT GetResourceUsage(std::string* resourceType, std::string* resourceName) override;
  // True when the slot's settings break none of the plug-in's rules.
  HRESULT ValidateConfiguration(VARIANT_BOOL* valid) override;
  // The modal settings dialog; the slot is written when the user chooses OK.
  HRESULT ShowSettingsDialog(int32_t parentWindow) override;
  // The embedded settings window, working on this object's slot settings: a host keeps the
  // object alive while the window exists.
  HRESULT CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) override;
  HRESULT RunTest(int32_t parentWindow) override;

 protected:
  void ConnectTransport() override {}
  // "Handset" or "GSM Modem": the Transport value the settings and test windows give the slot.
  const std::string& TransportTypeName() const { return m_transportTypeName; }

 private:
  std::string m_transportTypeName;
  CVelumoATSettings m_settings;  // what the windows work on
};

}  // namespace plugins::at
