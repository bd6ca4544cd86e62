#pragma once
// The client's view of the configuration broker: IVelumoCore's four methods over the bus.
// Each proxy has a bus connection of its own, so the broker keeps one VelumoCore object (and
// its cached key) for it until the proxy ends, as a COM client holds its object until its
// last release.
//
// Every method answers the broker's HRESULT; a failure leaves the broker's error text in the
// thread's error information (platform::com::TakeErrorInfo: description, source the ProgID,
// interface "IVelumoCore"). Failing to reach the broker at all (no bus, no broker) is
// CO_E_SERVER_EXEC_FAILURE or RPC_E_DISCONNECTED, which callers treat as "broker unusable".
//
// Thread rules: one thread at a time; no message loop needed.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/HResult.h"

namespace platform::ipc {
class Proxy;
}

namespace broker {

class VelumoCoreProxy {
 public:
  VelumoCoreProxy();
  ~VelumoCoreProxy();
  VelumoCoreProxy(const VelumoCoreProxy&) = delete;
  VelumoCoreProxy& operator=(const VelumoCoreProxy&) = delete;

  // Connects to the system bus (CoCreateInstance's part); the broker itself is reached at the
  // first call.
  [[nodiscard]] HRESULT Create();

  [[nodiscard]] HRESULT SetConfigurationParameter(const std::string& path, const std::string& name,
                                                  const std::string& value);
  // value may be null: then only parameterExists is set.
  [[nodiscard]] HRESULT GetConfigurationParameter(const std::string& path, const std::string& name,
                                                  int32_t* parameterExists, std::string* value);
  [[nodiscard]] HRESULT ConfigurationParameterExists(const std::string& path,
                                                     const std::string& name,
                                                     int32_t* parameterExists);
  [[nodiscard]] HRESULT DeleteConfigurationParameter(const std::string& path,
                                                     const std::string& name,
                                                     int32_t* parameterExists);

  // Lets go of the broker's object now (closes the connection).
  void Release();

 private:
  std::unique_ptr<platform::ipc::Proxy> m_proxy;
};

}  // namespace broker
