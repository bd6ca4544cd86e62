/*
 * Answers the transport contract for an AT slot without opening a port. Questions about the
 * connection get constants, while the slot operations read the stored settings afresh on each
 * call. That work runs in a lambda given to Method, so a throw inside it comes back as a failure
 * HRESULT with an error text. Resource usage and validation load into a local object; the window
 * operations share m_settings, because the embedded window goes on using it after the call
 * returns.
 */
#include "plugins/at/CVelumoATTransport.h"

#include "foundation/errors/CGeneralException.h"
#include "plugins/at/ATPluginInfo.h"
#include "plugins/at/CVelumoATSettings.h"
#include "plugins/at/ui/ATSettingsUi.h"
#include "plugins/common/PluginUiLibrary.h"

namespace plugins::at {
namespace {

// The pointer is tested even though the value is a constant, so a null out argument gives
// E_INVALIDARG instead of a crash.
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

// The cast relies on the library and this module agreeing on the layout of ATSettingsUi, so a
// change to that struct means rebuilding both. Call it inside a Method lambda, where a failed load
// becomes that method's error.
const ATSettingsUi& Windows() {
  return *static_cast<const ATSettingsUi*>(LoadPluginUiLibrary(kUiModuleFileName));
}

// A window operation's failure, reported through the method's catch ladder.
void Check(HRESULT hr, const std::string& error) {
  // The text must stay a reference: callers pass the call that fills it and the string itself in
  // one argument list, and a copy could be taken before the call has run.
  if (FAILED(hr)) throw CGeneralException(error, hr);
}

}  // namespace

CVelumoATTransport::CVelumoATTransport(const PluginClassEntry& entry, std::string transportTypeName)
    : TransportPluginObject(entry, "CVelumoATTransport", kATTransportIid),
      m_transportTypeName(std::move(transportTypeName)) {}

HRESULT CVelumoATTransport::get_SupportsOutgoing(VARIANT_BOOL* value) {
  return Answer(value, VARIANT_TRUE);
}
HRESULT CVelumoATTransport::get_SupportsIncoming(VARIANT_BOOL* value) {
  return Answer(value, VARIANT_TRUE);
}
HRESULT CVelumoATTransport::get_PermanentConnection(VARIANT_BOOL* value) {
  return Answer(value, VARIANT_FALSE);
}
HRESULT CVelumoATTransport::get_IsConnected(VARIANT_BOOL* value) {
  return Answer(value, VARIANT_FALSE);
}
HRESULT CVelumoATTransport::get_DisconnectRequired(VARIANT_BOOL* value) {
  return Answer(value, VARIANT_FALSE);
}
HRESULT CVelumoATTransport::get_ShortErrorMessage(std::string* text) { return NoText(text); }
HRESULT CVelumoATTransport::get_LongErrorMessage(std::string* text) { return NoText(text); }
HRESULT CVelumoATTransport::Disconnect() { return S_OK; }

HRESULT CVelumoATTransport::SendMessage(int32_t, int32_t, const std::string&, const std::string&,
                                        int32_t, const std::string&, std::string*,
                                        int32_t* messageRejected) {
  // The flag is tested for null but not written, so the caller's earlier value survives;
  // messageReference is ignored and may be null.
  return messageRejected ? S_OK : E_INVALIDARG;
}

HRESULT CVelumoATTransport::GetResourceUsage(std::string* resourceType, std::string* resourceName) {
  if (!resourceType || !resourceName) return E_INVALIDARG;
  return Method("GetResourceUsage", [&] {
    // An object without a device number fails here with E_FAIL, before any slot is read.
    RequireDeviceNumber();
    CVelumoATSettings settings;
    settings.Load(DeviceNumber());
    *resourceType = "COM port";
    *resourceName = settings.commPort;
  });
}

// A broken rule is still S_OK, with VARIANT_FALSE in the result; a failure HRESULT means the check
// itself could not be made.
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

namespace plugins::at {

HRESULT CVelumoATTransport::ShowSettingsDialog(int32_t parentWindow) {
  return Method("ShowSettingsDialog", [&] {
    RequireDeviceNumber();
    const ATSettingsUi& windows = Windows();
    m_settings.Load(DeviceNumber());
    // Set after Load so that this object's type replaces whatever the slot holds, and is stored if
    // the user confirms.
    m_settings.transport = m_transportTypeName;
    bool confirmed = false;
    std::string error;
    Check(windows.ShowSettingsDialog(parentWindow, &m_settings, &confirmed, &error), error);
    if (confirmed) m_settings.WriteSettings(DeviceNumber());
  });
}

// No device number is demanded here: the window receives it and refuses to apply while it is -1.
// The handle is zeroed first, so a failure never leaves an old value in it.
HRESULT CVelumoATTransport::CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) {
  if (!childWindow) return E_INVALIDARG;
  *childWindow = 0;
  return Method("CreateSettingsControl", [&] {
    const ATSettingsUi& windows = Windows();
    m_settings.Load(DeviceNumber());
    m_settings.transport = m_transportTypeName;
    std::string error;
    Check(windows.CreateSettingsControl(parentWindow, &m_settings, DeviceNumber(), childWindow,
                                        &error),
          error);
  });
}

HRESULT CVelumoATTransport::RunTest(int32_t parentWindow) {
  return Method("RunTest", [&] {
    RequireDeviceNumber();
    const ATSettingsUi& windows = Windows();
    // The test uses the stored settings, and nothing is written back afterwards.
    m_settings.Load(DeviceNumber());
    m_settings.transport = m_transportTypeName;
    std::string error;
    Check(windows.RunTest(parentWindow, &m_settings, &error), error);
  });
}

}  // namespace plugins::at
