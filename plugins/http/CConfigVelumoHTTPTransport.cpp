#include "plugins/http/CConfigVelumoHTTPTransport.h"

#ifndef VELUMO_HTTPGW_PRIMARY
#define VELUMO_HTTPGW_PRIMARY "primary.smsgateway.invalid"
#endif
#ifndef VELUMO_HTTPGW_BACKUP
#define VELUMO_HTTPGW_BACKUP "backup.smsgateway.invalid"
#endif

const char* DefaultPrimaryGateway() { return VELUMO_HTTPGW_PRIMARY; }
const char* DefaultBackupGateway() { return VELUMO_HTTPGW_BACKUP; }

CConfigVelumoHTTPTransport::CConfigVelumoHTTPTransport(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

void CConfigVelumoHTTPTransport::Load(int32_t n) {
  WithHandsetKey(n, [&](HKEY key) {
    m_sUsername = GetParameter(key, "HTTPGWUsername", kUseDefault, "", kQuietIfMissing);
    m_sPassword = GetProtectedParameter(key, "HTTPGWPassword", kUseDefault, "", kQuietIfMissing);
    m_sProxyAddress = GetUrlParameter(key, "HTTPGWProxyAddress", kUseDefault, "", kQuietIfMissing);
    m_sProxyUsername = GetParameter(key, "HTTPGWProxyUsername", kUseDefault, "", kQuietIfMissing);
    m_sProxyPassword =
        GetProtectedParameter(key, "HTTPGWProxyPassword", kUseDefault, "", kQuietIfMissing);
    m_bUseHTTPProxy =
        GetBoolParameter(key, "HTTPGWUseHTTPProxy", kUseDefault, false, kQuietIfMissing);
    m_sPrimaryGateway = GetUrlParameter(key, "HTTPGWPrimaryGateway", kUseDefault,
                                        DefaultPrimaryGateway(), kQuietIfMissing);
    m_sBackupGateway = GetUrlParameter(key, "HTTPGWBackupGateway", kUseDefault,
                                       DefaultBackupGateway(), kQuietIfMissing);
    m_sFromAddress = GetParameter(key, "HTTPGWFromAddress", kUseDefault, "DORVIK", kQuietIfMissing);
    m_nMaxConcatMsgs = GetIntParameter(key, "HTTPGWMaxConcatMsgs", kUseDefault, 1, kQuietIfMissing);
  });
}

void CConfigVelumoHTTPTransport::Save(int32_t n) {
  WithHandsetKey(n, [&](HKEY key) {
    SetParameter(key, "HTTPGWUsername", m_sUsername);
    SetProtectedParameter(key, "HTTPGWPassword", m_sPassword);
    SetParameter(key, "HTTPGWProxyAddress", m_sProxyAddress);
    SetParameter(key, "HTTPGWProxyUsername", m_sProxyUsername);
    SetProtectedParameter(key, "HTTPGWProxyPassword", m_sProxyPassword);
    SetBoolParameter(key, "HTTPGWUseHTTPProxy", m_bUseHTTPProxy);
    SetParameter(key, "HTTPGWPrimaryGateway", m_sPrimaryGateway);
    SetParameter(key, "HTTPGWBackupGateway", m_sBackupGateway);
    SetParameter(key, "HTTPGWFromAddress", m_sFromAddress);
    SetIntParameter(key, "HTTPGWMaxConcatMsgs", m_nMaxConcatMsgs);
  });
}

std::string CConfigVelumoHTTPTransport::Validate() const {
  std::string message;
  const auto require = [&](bool ok, const char* line) {
    if (!ok) message += std::string(line) + "\n";
  };
  require(!m_sPrimaryGateway.empty(), "Please enter a Primary Server Address");
  require(!m_sBackupGateway.empty(), "Please enter a Backup Server Address");
  require(!m_sUsername.empty(), "Please enter a Username");
  require(!m_sPassword.empty(), "Please enter a Password");
  require(!m_sFromAddress.empty(), "Please enter a Sender's ID");
  require(!m_bUseHTTPProxy || !m_sProxyAddress.empty(), "Please enter a Proxy Server Address");
  require(m_nMaxConcatMsgs >= 1 && m_nMaxConcatMsgs <= 10,
          "Max. concatenation messages must be between 1 and 10");
  return message;
}

void CConfigVelumoHTTPTransport::CopyFrom(const CConfigVelumoHTTPTransport& other) {
  m_sUsername = other.m_sUsername;
  m_sPassword = other.m_sPassword;
  m_sProxyAddress = other.m_sProxyAddress;
  m_sProxyUsername = other.m_sProxyUsername;
  m_sProxyPassword = other.m_sProxyPassword;
  m_bUseHTTPProxy = other.m_bUseHTTPProxy;
  m_sPrimaryGateway = other.m_sPrimaryGateway;
  m_sBackupGateway = other.m_sBackupGateway;
  m_sFromAddress = other.m_sFromAddress;
  m_nMaxConcatMsgs = other.m_nMaxConcatMsgs;
}
