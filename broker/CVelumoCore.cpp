/*
 * Reads, writes and deletes configuration values for one client, whose rights are worked out once
 * from its uid. The methods run their bodies through ComMethod, which turns what a body throws
 * into an HRESULT with an error text. Writes and deletes pass CheckCallerMayWrite first; reads
 * hand the caller's rights on to m_ProxySupport, which does the work on the store.
 */
#include "broker/CVelumoCore.h"

#include "broker/client/VelumoCoreContract.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/CallerRights.h"

namespace {

// Takes bodies that return an HRESULT as well as bodies that return nothing. The function name
// ends up in the error text the client receives.
template <class Body>
HRESULT ComMethod(const char* function, Body&& body) {
  return CallWithComMethodLadder(function, broker::kVelumoCoreProgId, "IVelumoCore",
                                 std::forward<Body>(body));
}

}  // namespace

CVelumoCore::CVelumoCore(uint32_t callerUid)
    : m_bCallerIsAdministrator(platform::ipc::IsAdministrator(callerUid)),
      m_bCallerMayReadSecrets(platform::ipc::IsUser(callerUid)) {}

// Refuses by throwing, so call it inside a ComMethod body and before the store is touched.
void CVelumoCore::CheckCallerMayWrite() const {
  if (!m_bCallerIsAdministrator)
    ThrowCOMError(E_ACCESSDENIED,
                  "Access denied: only administrators may change the configuration");
}

HRESULT CVelumoCore::SetConfigurationParameter(const std::string& Path, const std::string& Name,
                                               const std::string& Value) {
  return ComMethod("CVelumoCore::SetConfigurationParameter", [&] {
    CheckCallerMayWrite();
    m_ProxySupport.SetParameter(Path, Name, Value);
  });
}

HRESULT CVelumoCore::GetConfigurationParameter(const std::string& Path, const std::string& Name,
                                               int32_t* ParameterExists, std::string* Value) {
  // Clients see this spelling in the error text, and the broker's tests compare it letter by
  // letter.
  return ComMethod("CVelumoCore::GetConfigurationParamater", [&]() -> HRESULT {
    if (ParameterExists == nullptr) return E_POINTER;
    bool exists = false;
    // Read into locals first: if this throws, the caller's outputs stay as they were.
    std::string value = m_ProxySupport.GetParameter(Path, Name, exists, m_bCallerIsAdministrator,
                                                    m_bCallerMayReadSecrets);
    *ParameterExists = exists ? 1 : 0;
    if (Value != nullptr) *Value = std::move(value);
    return S_OK;
  });
}

HRESULT CVelumoCore::ConfigurationParameterExists(const std::string& Path, const std::string& Name,
                                                  int32_t* ParameterExists) {
  return ComMethod("CVelumoCore::ConfigurationParamaterExists", [&]() -> HRESULT {
    if (ParameterExists == nullptr) return E_POINTER;
    *ParameterExists = m_ProxySupport.ParameterExists(Path, Name, m_bCallerIsAdministrator) ? 1 : 0;
    return S_OK;
  });
}

HRESULT CVelumoCore::DeleteConfigurationParameter(const std::string& Path, const std::string& Name,
                                                  int32_t* ParameterExists) {
  return ComMethod("CVelumoCore::DeleteConfigurationParamater", [&]() -> HRESULT {
    if (ParameterExists == nullptr) return E_POINTER;
    // Comes after the pointer check, so a null ParameterExists gives E_POINTER whatever the
    // caller's rights.
    CheckCallerMayWrite();
    bool existed = false;
    m_ProxySupport.DeleteParameter(Path, Name, existed);
    *ParameterExists = existed ? 1 : 0;
    return S_OK;
  });
}
