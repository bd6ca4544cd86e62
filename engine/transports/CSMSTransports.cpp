/*
 * Looks up the ProgID of a transport type and has the loader create the plug-in. A failed creation
 * comes back as an empty pointer with a reason text, not as an exception.
 */
#include "engine/transports/CSMSTransports.h"

#include "foundation/config/CSystemConfiguration.h"
#include "platform/com/ErrorInfo.h"
#include "plugins/common/PluginLoader.h"

plugins::ComPtr<plugins::ITransportPlugin> CSMSTransports::CreateTransport(
    const std::string& typeName, std::string& reason) {
  reason.clear();
  const std::string progId = m_configuration.GetTransportProgID(typeName);
  plugins::ComPtr<plugins::ITransportPlugin> plugin;
  const HRESULT hr = plugins::CreateTransportPlugin(progId, plugin);
  if (FAILED(hr)) {
    auto info = platform::com::TakeErrorInfo();
    reason = info ? info->description : "the plug-in could not be created";
    // CPluggableTransport tests only the pointer, so it must be empty after a failure.
    plugin.Reset();
  }
  return plugin;
}
