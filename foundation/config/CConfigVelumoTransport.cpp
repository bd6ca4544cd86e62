/*
 * Reads and writes the settings of one handset under its own numbered key. Load runs inside
 * WithHandsetKey, which opens and closes both keys around it, and Save takes the same steps by
 * hand. Load has a default for nearly every value, so a handset key without values loads too,
 * while Save writes back a smaller set and leaves others, such as SendSMSMode and CheckEcho, as
 * stored.
 */
#include "foundation/config/CConfigVelumoTransport.h"

#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/com/ComError.h"

CConfigVelumoTransport::CConfigVelumoTransport(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

void CConfigVelumoTransport::Load(int32_t n) {
  WithHandsetKey(n, [&](HKEY key) {
    m_bEnabled = GetBoolParameter(key, "Enabled", true, false, false);
    m_bIncoming = GetBoolParameter(key, "Incoming", true, false, false);
    m_bOutgoing = GetBoolParameter(key, "Outgoing", true, false, false);
    m_sTransport = GetParameter(key, "Transport", true, "", false);
    m_nReconnectDelayAfterError = GetIntParameter(key, "ReconnectDelayAfterError", true, 0, false);
    // The read above yields 0 both for a stored 0 and for a missing value; this flag tells the two
    // apart.
    m_bReconnectDelayAfterErrorStored = ParameterExists(key, "ReconnectDelayAfterError");
    m_sCommPort = GetParameter(key, "CommPort", true, "", false);
    m_sCommSettings = GetParameter(key, "CommSettings", true, "", false);
    m_sPreferredMsgStorage = GetParameter(key, "PreferredMsgStorage", true, "", false);
    m_sPIN = DigitsOnly(GetProtectedParameter(key, "PIN", true, "", false));
    m_sExtraResetCommands = GetParameter(key, "ExtraResetCommands", true, "", false);
    m_sReadMessageStores = GetParameter(key, "ReadMessageStores", true, "", false);
    m_nMaxConcatMsgs = GetIntParameter(key, "MaxConcatMsgs", true, 1, false);
    m_sSMSCNumber = DigitsOnly(GetParameter(key, "SMSCNumber", true, "", false));
    m_nSendSMSMode = GetIntParameter(key, "SendSMSMode", true, 1, false);
    m_bGetSignalStrength = GetBoolParameter(key, "GetSignalStrength", true, true, false);
    m_nDefaultTOA = GetIntParameter(key, "DefaultTOA", true, 145, false);
    m_bCheckEcho = GetBoolParameter(key, "CheckEcho", true, true, false);
    // The trace-log pair has no defaults: both present, or logging off.
    try {
      m_bEnableLogging = GetBoolParameter(key, "EnableLogging", false, false, false);
      m_sLogFilePath = GetParameter(key, "LogFilePath", false, "", false);
    } catch (const platform::com::ComError&) {
      // EnableLogging may already have been read as true when LogFilePath turns out missing, so
      // both are reset. The proxy failover exception is no ComError and passes through to the
      // caller.
      m_bEnableLogging = false;
      m_sLogFilePath.clear();
    }
  });
}

void CConfigVelumoTransport::Save(int32_t n) {
  CConfigVelumo::Load();
  HKEY key = nullptr;
  try {
    key = OpenHandsetKey(n);
    SetBoolParameter(key, "Enabled", m_bEnabled);
    SetBoolParameter(key, "Incoming", m_bIncoming);
    SetBoolParameter(key, "Outgoing", m_bOutgoing);
    SetParameter(key, "Transport", m_sTransport);
    SetParameter(key, "CommPort", m_sCommPort);
    auto setOrDelete = [&](const char* name, const std::string& value, bool secret) {
      if (value.empty()) {
        // Deletion is asked not to throw, and ERROR_FILE_NOT_FOUND counts as success, because the
        // value being absent is the wanted result.
        const DWORD result = DeleteParameter(key, name, true);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
          ThrowCOMError(HRESULT_FROM_WIN32(result),
                        std::string("Could not delete ") + name + " string value");
        }
      } else if (secret) {
        SetProtectedParameter(key, name, value);
      } else {
        SetParameter(key, name, value);
      }
    };
    setOrDelete("CommSettings", m_sCommSettings, false);
    // The only one of the four stored in protected form; an emptied PIN is deleted, not stored as
    // empty text.
    setOrDelete("PIN", m_sPIN, true);
    setOrDelete("ExtraResetCommands", m_sExtraResetCommands, false);
    setOrDelete("SMSCNumber", m_sSMSCNumber, false);
    SetIntParameter(key, "MaxConcatMsgs", m_nMaxConcatMsgs);
    // Both values of the pair are written, even an empty path, because Load turns logging off when
    // either is missing.
    SetBoolParameter(key, "EnableLogging", m_bEnableLogging);
    SetParameter(key, "LogFilePath", m_sLogFilePath);
  } catch (...) {
    CloseKeyHandle(key);
    CloseKey();
    throw;
  }
  CloseKeyHandle(key);
  CloseKey();
}
