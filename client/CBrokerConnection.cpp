/*
 * Supplies configuration objects with broker connections through a factory that Install()
 * registers. The factory runs Create() on the proxy before it gives a connection out, so lookups
 * made through that connection start from a proxy whose creation succeeded. Failures come back as
 * an HRESULT.
 */
#include "client/CBrokerConnection.h"

#include <mutex>

#include "broker/client/VelumoCoreProxy.h"
#include "platform/com/ErrorInfo.h"

CBrokerConnection::CBrokerConnection() : m_proxy(std::make_unique<broker::VelumoCoreProxy>()) {}

CBrokerConnection::~CBrokerConnection() = default;

void CBrokerConnection::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    CConfigVelumoProxyClientSupport::SetBrokerFactory(
        [](std::unique_ptr<IConfigurationBroker>& broker) {
          auto connection = std::make_unique<CBrokerConnection>();
          const HRESULT hr = connection->m_proxy->Create();
          if (FAILED(hr)) {
            (void)platform::com::TakeErrorInfo();
            return hr;
          }
          // The caller's pointer is written only on success; on the failing path it keeps its old
          // value and the new connection is destroyed on return.
          broker = std::move(connection);
          return S_OK;
        });
  });
}

HRESULT CBrokerConnection::GetConfigurationParameter(const std::string& path,
                                                     const std::string& name, int32_t& exists,
                                                     std::string& value) {
  const HRESULT hr = m_proxy->GetConfigurationParameter(path, name, &exists, &value);
  // The caller only needs to know that the broker is unusable; its text goes nowhere.
  if (FAILED(hr)) (void)platform::com::TakeErrorInfo();
  return hr;
}
