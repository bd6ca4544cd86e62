#include "foundation/config/CSystemConfiguration.h"

#include <exception>

#include "foundation/errors/ErrorReporting.h"

CSystemConfiguration::CSystemConfiguration(std::string& ownerErrorText)
    : CConfigVelumoClientOnly(ownerErrorText) {
  // The parts report a failed Load into the same owner's text.
  for (auto& t : m_transports) t = std::make_unique<CConfigVelumoTransport>(ownerErrorText);
  for (auto& l : m_logging) l = std::make_unique<CConfigVelumoLogging>(ownerErrorText);
}

void CSystemConfiguration::Load() {
  // A missing client value does not keep the rest from being read: an editor of this object
  // must never show, and save back, defaults in place of stored parts.
  std::exception_ptr failure;
  auto attempt = [&failure](const auto& read) {
    try {
      read();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  attempt([this] { CConfigVelumoClientOnly::Load(); });
  if (failure && m_hKey == nullptr) std::rethrow_exception(failure);  // no product key

  attempt([this] {
    m_bUseIncomingSMSScript = GetBoolParameter(m_hKey, "UseIncomingSMSScript", true, false, false);
    m_sIncomingSMSScript = UnprotectUrlParameter(
        m_hKey, "IncomingSMSScript", GetParameterInOpenKey("IncomingSMSScript", true, "", false));
    if (!m_bUseIncomingSMSScript || m_sIncomingSMSScript.empty()) {
      m_bUseIncomingSMSScript = false;
      m_sIncomingSMSScript.clear();
    }
    m_bUseNotificationScript =
        GetBoolParameter(m_hKey, "UseNotificationScript", true, false, false);
    m_sNotificationScript = UnprotectUrlParameter(
        m_hKey, "NotificationScript", GetParameterInOpenKey("NotificationScript", true, "", false));
    if (!m_bUseNotificationScript || m_sNotificationScript.empty()) {
      m_bUseNotificationScript = false;
      m_sNotificationScript.clear();
    }

    m_sHTTPProxyAddress = UnprotectUrlParameter(
        m_hKey, "HTTPProxyAddress", GetParameterInOpenKey("HTTPProxyAddress", true, "", false));
    m_nMaxSendRetries = GetIntParameter(m_hKey, "MaxSendRetries", true, 5, false);
    m_bDisableGSMCharConversion =
        GetBoolParameter(m_hKey, "DisableGSMCharConversion", true, false, false);
    m_bUseDeliveryReports = GetBoolParameter(m_hKey, "UseDeliveryReports", true, false, false);
    m_bGenDeliveryReports = GetBoolParameter(m_hKey, "GenDeliveryReports", true, false, false);
    m_bGenFailureReports = GetBoolParameter(m_hKey, "GenFailureReports", true, false, false);
    m_bGenSentNotifications = GetBoolParameter(m_hKey, "GenSentNotifications", true, false, false);
    m_bGenSendFailureNotifications =
        GetBoolParameter(m_hKey, "GenSendFailureNotifications", true, false, false);
    m_sNumberProcessingExpr =
        GetParameterInOpenKey("NumberProcessingExpr", true, kDefaultNumberProcessingExpr, false);
  });
  for (int32_t n = 1; n <= kHandsetCount; ++n) attempt([this, n] { m_transports[n - 1]->Load(n); });
  for (int32_t d = 0; d < 2; ++d) attempt([this, d] { m_logging[d]->Load(d); });
  if (failure) std::rethrow_exception(failure);
}

CConfigVelumoTransport& CSystemConfiguration::GetTransportConfiguration(int32_t n) {
  if (n < 1 || n > kHandsetCount) {
    ThrowCOMError(E_INVALIDARG,
                  "CSystemConfiguration::GetTransportConfiguration - Invalid handset");
  }
  return *m_transports[n - 1];
}

CConfigVelumoLogging& CSystemConfiguration::GetLoggingConfiguration(int32_t direction) {
  if (direction < 0 || direction > 1) {
    ThrowCOMError(E_INVALIDARG, "CSystemConfiguration::GetLoggingConfiguration - Invalid Dir");
  }
  return *m_logging[direction];
}

std::string CSystemConfiguration::GetTransportProgID(const std::string& name) {
  HKEY key = nullptr;
  if (IsProxyMode()) {
    key = OpenRootKeyWithBestPermisions_RemoteProxy(
        HKEY_LOCAL_MACHINE, std::string(kProductKeyPath) + "\\Transports\\" + name);
  } else {
    bool readOnly = false;
    key = RegCreateOrOpenKey(m_hKey, "Transports\\" + name, readOnly, false);
  }
  try {
    std::string progId = GetParameter(key, "ProgID", false, "", false);
    CloseKeyHandle(key);
    return progId;
  } catch (...) {
    CloseKeyHandle(key);
    throw;
  }
}

void CSystemConfiguration::SetNumberProcessingExpr(const std::string& expression) {
  m_sNumberProcessingExpr = expression;
}

void CSystemConfiguration::SaveNumberProcessingExpr() {
  SetParameter(m_hKey, "NumberProcessingExpr", m_sNumberProcessingExpr);
}

HKEY CSystemConfiguration::OpenTransportsKey() {
  HKEY key = nullptr;
  const DWORD error = platform::registry::OpenKey(m_hKey, "Transports", KEY_READ, &key);
  if (error != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(error), "Could not open transport key");
  return key;
}

void CSystemConfiguration::GetTransportNames(std::vector<std::string>& names) {
  HKEY key = OpenTransportsKey();
  try {
    GetListOfSubKeys(key, names);
  } catch (...) {
    CloseKeyHandle(key);
    throw;
  }
  CloseKeyHandle(key);
}
