#pragma once
// The configuration broker's object: IVelumoCore's four methods on the product key
// HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo, with the rights of VelumoCoreServices, for one
// client. Every client has its own object and so its own cached key.
//
// Rights: the caller is known by the uid the bus reported for it. Set and Delete act only for
// administrators (root and the group velumoadm); anyone else gets E_ACCESSDENIED and nothing
// changes. Get and Exists serve everyone, but for a caller who may not write they never
// create a key (a missing key reads as a missing value).
//
// Failures come back as the HRESULT with the method's error text in the thread's error
// information (source "VelumoCoreServices.VelumoCore.1", interface "IVelumoCore"); nothing is
// written to the event log. Calls arrive on the main thread, one at a time.

#include <cstdint>
#include <string>

#include "foundation/proxy/CConfigVelumoProxyServerSupport.h"
#include "platform/com/HResult.h"

class CVelumoCore {
 public:
  explicit CVelumoCore(uint32_t callerUid);

  HRESULT SetConfigurationParameter(const std::string& Path, const std::string& Name,
                                    const std::string& Value);
  // Value may be null: then only ParameterExists is set.
  HRESULT GetConfigurationParameter(const std::string& Path, const std::string& Name,
                                    int32_t* ParameterExists, std::string* Value);
  HRESULT ConfigurationParameterExists(const std::string& Path, const std::string& Name,
                                       int32_t* ParameterExists);
  HRESULT DeleteConfigurationParameter(const std::string& Path, const std::string& Name,
                                       int32_t* ParameterExists);

 private:
  void CheckCallerMayWrite() const;

  bool m_bCallerIsAdministrator;
  // Users (who may read the machine key) get URLs with their user part protected, everyone
  // else masked.
  bool m_bCallerMayReadSecrets;
  CConfigVelumoProxyServerSupport m_ProxySupport;
};
