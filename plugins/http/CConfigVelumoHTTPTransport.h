#pragma once
// The HTTP transport's values of one handset slot (Handsets\<n>): the gateway account, the
// two gateway addresses, the proxy, the sender id and the maximum number of parts. The two
// passwords are kept protected in the store. The proxy user name and password are kept and
// written back, but no connection uses them.

#include <cstdint>
#include <string>

#include "foundation/config/CConfigVelumo.h"

class CConfigVelumoHTTPTransport : public CConfigVelumo {
 public:
  // ownerErrorText receives the registry layer's failures.
  explicit CConfigVelumoHTTPTransport(std::string& ownerErrorText);

  // Reads the ten values with their defaults (missing ones are not reported); the keys are
  // closed afterwards and on any failure, which passes on.
  void Load(int32_t n);
  // Writes the ten values; the keys are closed afterwards, also when a write fails.
  void Save(int32_t n);
  // The lines of what is wrong, each ending with a line feed; empty when valid.
  std::string Validate() const;
  void CopyFrom(const CConfigVelumoHTTPTransport& other);

  std::string m_sUsername;
  std::string m_sPassword;
  std::string m_sProxyAddress;
  std::string m_sProxyUsername;
  std::string m_sProxyPassword;
  bool m_bUseHTTPProxy = false;
  std::string m_sPrimaryGateway;
  std::string m_sBackupGateway;
  std::string m_sFromAddress;
  int32_t m_nMaxConcatMsgs = 0;

 private:
  using CConfigVelumo::Load;
};

// The gateway hosts that a slot without its own values uses (a deployment's choice, set when
// the tree is configured).
const char* DefaultPrimaryGateway();
const char* DefaultBackupGateway();
