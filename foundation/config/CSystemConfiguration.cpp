/*
 * Gathers the server's configuration into one object: the client values and the server's own
 * values from the product key, plus one sub-object for each handset slot and log direction. Load
 * reads them in that order, carries on past failures and raises the first one at the end, while an
 * unreadable server value is replaced by its default and logged. The key that Load leaves open in
 * m_hKey is what the writer and the Transports lookups work on, so they need it opened first. The
 * accessors return references to sub-objects that are refilled in place by the next Load.
 */
#include "foundation/config/CSystemConfiguration.h"

#include <exception>
#include <functional>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

// All parts are created here, so the accessors have an object to return even before the first
// Load.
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
  // Runs one step and keeps only the first exception. If a client value is missing and slot 3
  // fails too, the caller sees the missing value. The exception_ptr keeps the exception alive
  // beyond its catch block.
  auto attempt = [&failure](const auto& read) {
    try {
      read();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  attempt([this] { CConfigVelumoClientOnly::Load(); });
  // A failure with the key open means a value could not be read, and the other parts are still
  // worth reading. Without the key there is nothing to read them from.
  if (failure && m_hKey == nullptr) std::rethrow_exception(failure);  // no product key

  attempt([this] { LoadRootValues(); });
  // Slots count from 1 and the array from 0: slot 8 is element 7.
  for (int32_t n = 1; n <= kHandsetCount; ++n) attempt([this, n] { m_transports[n - 1]->Load(n); });
  for (int32_t d = 0; d < 2; ++d) attempt([this, d] { m_logging[d]->Load(d); });
  if (failure) std::rethrow_exception(failure);
}

void CSystemConfiguration::ReadOwnValue(const char* name, const std::function<void()>& read,
                                        const std::function<void()>& fallBack) {
  try {
    // This handler has to come before the general one, which would otherwise turn the request to
    // change over to the store into a default value.
    read();
  } catch (const CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess&) {
    throw;  // the whole object is read again from the store
  } catch (...) {
    // The default is set before the warning is written, so the value is settled whatever happens
    // while logging.
    fallBack();
    WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                       "The configuration value " + std::string(name) +
                           " could not be read and its default is used (" +
                           CurrentComMethodFailure("CSystemConfiguration::Load").description + ")",
                       GetEventSourceName());
  }
}

void CSystemConfiguration::LoadRootValues() {
  // A missing flag is false without a warning; one whose read fails is false with a warning.
  const auto flag = [this](const char* name, bool& value) {
    ReadOwnValue(
        name, [&] { value = GetBoolParameter(m_hKey, name, true, false, false); },
        [&] { value = false; });
  };
  const auto url = [this](const char* name, std::string& value) {
    ReadOwnValue(
        name,
        [&] {
          value = UnprotectUrlParameter(m_hKey, name, GetParameterInOpenKey(name, true, "", false));
        },
        [&] { value.clear(); });
  };
  flag("UseIncomingSMSScript", m_bUseIncomingSMSScript);
  url("IncomingSMSScript", m_sIncomingSMSScript);
  // Afterwards the flag is on exactly when there is a script. A flag of 1 whose script could not
  // be decrypted ends up off, because the failed read has cleared the text; a stored script with
  // its flag off is cleared as well.
  if (!m_bUseIncomingSMSScript || m_sIncomingSMSScript.empty()) {
    m_bUseIncomingSMSScript = false;
    m_sIncomingSMSScript.clear();
  }
  flag("UseNotificationScript", m_bUseNotificationScript);
  url("NotificationScript", m_sNotificationScript);
  if (!m_bUseNotificationScript || m_sNotificationScript.empty()) {
    m_bUseNotificationScript = false;
    m_sNotificationScript.clear();
  }
  url("HTTPProxyAddress", m_sHTTPProxyAddress);
  // The 5 appears twice because a missing value takes it from GetIntParameter and an unreadable
  // one from the fallback. Keep both equal to the member's initial value.
  ReadOwnValue(
      "MaxSendRetries",
      [this] { m_nMaxSendRetries = GetIntParameter(m_hKey, "MaxSendRetries", true, 5, false); },
      [this] { m_nMaxSendRetries = 5; });
  flag("DisableGSMCharConversion", m_bDisableGSMCharConversion);
  flag("UseDeliveryReports", m_bUseDeliveryReports);
  flag("GenDeliveryReports", m_bGenDeliveryReports);
  flag("GenFailureReports", m_bGenFailureReports);
  flag("GenSentNotifications", m_bGenSentNotifications);
  flag("GenSendFailureNotifications", m_bGenSendFailureNotifications);
  ReadOwnValue(
      "NumberProcessingExpr",
      [this] {
        m_sNumberProcessingExpr = GetParameterInOpenKey("NumberProcessingExpr", true,
                                                        kDefaultNumberProcessingExpr, false);
      },
      [this] { m_sNumberProcessingExpr = kDefaultNumberProcessingExpr; });
}

CConfigVelumoTransport& CSystemConfiguration::GetTransportConfiguration(int32_t n) {
  // The check must come before the index: slot 0 would become element -1.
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
  // Proxied keys are named by their full path, while the direct open is relative to m_hKey.
  if (IsProxyMode()) {
    key = OpenRootKeyWithBestPermisions_RemoteProxy(
        HKEY_LOCAL_MACHINE, std::string(kProductKeyPath) + "\\Transports\\" + name);
  } else {
    bool readOnly = false;
    key = RegCreateOrOpenKey(m_hKey, "Transports\\" + name, readOnly, false);
  }
  try {
    // Read with no default, so a missing ProgID raises; the handler below then closes the key
    // before passing the error on.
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
  // Writes whatever the object holds. If Load found nothing stored and no setter ran, the default
  // expression becomes a stored value.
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
    // The key belongs to this method, so it is closed here before the failure is passed on, just
    // as it is after a successful listing.
    CloseKeyHandle(key);
    throw;
  }
  CloseKeyHandle(key);
}
