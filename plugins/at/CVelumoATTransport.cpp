#include "plugins/at/CVelumoATTransport.h"

#include "plugins/at/ATPluginInfo.h"
#include "plugins/at/CVelumoATSettings.h"

namespace plugins::at {
namespace {

HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
  if (!out) return E_INVALIDARG;
  *out = value;
  return S_OK;
}

HRESULT NoText(std::string* text) {
  if (!text) return E_INVALIDARG;
  text->clear();
  return S_OK;
}

}  // namespace

CVelumoATTransport::CVelumoATTransport(const PluginClassEntry& entry, std::string transportTypeName)
    : TransportPluginObject(entry, "CVelumoATTransport", kATTransportIid),
      m_transportTypeName(std::move(transportTypeName)) {}

HRESULT CVelumoATTransport::get_SupportsOutgoing(VARIANT_BOOL* value) { return Answer(value, VARIANT_TRUE); }
HRESULT CVelumoATTransport::get_SupportsIncoming(VARIANT_BOOL* value) { return Answer(value, VARIANT_TRUE); }
HRESULT CVelumoATTransport::get_PermanentConnection(VARIANT_BOOL* value) { return Answer(value, VARIANT_FALSE); }
HRESULT CVelumoATTransport::get_IsConnected(VARIANT_BOOL* value) { return Answer(value, VARIANT_FALSE); }
HRESULT CVelumoATTransport::get_DisconnectRequired(VARIANT_BOOL* value) { return Answer(value, VARIANT_FALSE); }
HRESULT CVelumoATTransport::get_ShortErrorMessage(std::string* text) { return NoText(text); }
HRESULT CVelumoATTransport::get_LongErrorMessage(std::string* text) { return NoText(text); }
HRESULT CVelumoATTransport::Disconnect() { return S_OK; }

HRESULT CVelumoATTransport::SendMessage(int32_t, int32_t, const std::string&, const std::string&, int32_t,
                                        const std::string&, std::string*, int32_t* messageRejected) {
  return messageRejected ? S_OK : E_INVALIDARG;
}

HRESULT CVelumoATTransport::GetResourceUsage(std::string* resourceType, std::string* resourceName) {
  if (!resourceType || !resourceName) return E_INVALIDARG;
  return Method("GetResourceUsage", [&] {
    RequireDeviceNumber();
    CVelumoATSettings settings;
    settings.Load(DeviceNumber());
    *resourceType = "COM port";
    *resourceName = settings.commPort;
  });
}

HRESULT CVelumoATTransport::ValidateConfiguration(VARIANT_BOOL* valid) {
  if (!valid) return E_INVALIDARG;
  return Method("ValidateConfiguration", [&] {
    RequireDeviceNumber();
    CVelumoATSettings settings;
    settings.Load(DeviceNumber());
    *valid = settings.ValidateSettings().empty() ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

}  // namespace plugins::at
