#pragma once
// The configuration broker (VelumoCore of VelumoCoreServices) reached over the bus, as the
// proxy-mode configuration objects of the client library use it. Install() makes it the broker
// of every proxy-mode object of the process.
//
// Thread rules: one object per configuration object, used by its thread.

#include <memory>

#include "foundation/config/CConfigVelumoProxyClientSupport.h"

namespace broker {
class VelumoCoreProxy;
}

class CBrokerConnection : public IConfigurationBroker {
 public:
  CBrokerConnection();
  ~CBrokerConnection() override;

  // Sets the broker factory of CConfigVelumoProxyClientSupport; once per process.
  static void Install();

  // Answers the broker's HRESULT; a broker that cannot be reached is a failure as well.
  HRESULT GetConfigurationParameter(const std::string& path, const std::string& name,
                                    int32_t& exists, std::string& value) override;

 private:
  std::unique_ptr<broker::VelumoCoreProxy> m_proxy;
};
