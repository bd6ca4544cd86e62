#pragma once
// Creates the plug-in of a transport type: the ProgID registered under Transports\<type name>
// (a "{CLSID}" text is taken as the class identifier), the plug-in object through the loader,
// and the caller identification.
//
// Failures: a type without a ProgID value throws the configuration's missing-value error; any
// other failure answers no object and leaves why in `reason`.

#include <string>

#include "plugins/common/ComPtr.h"
#include "plugins/common/ITransportPlugin.h"

class CSystemConfiguration;

class CSMSTransports {
 public:
  explicit CSMSTransports(CSystemConfiguration& configuration) : m_configuration(configuration) {}
  virtual ~CSMSTransports() = default;

  plugins::ComPtr<plugins::ITransportPlugin> CreateTransport(const std::string& typeName,
                                                             std::string& reason);

 private:
  CSystemConfiguration& m_configuration;
};
