#include "foundation/config/CConfigVelumoClientOnly.h"

CConfigVelumoClientOnly::CConfigVelumoClientOnly(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

void CConfigVelumoClientOnly::Load() {
  CConfigVelumo::Load();
  m_sInstalledPath = GetParameterInOpenKey("InstalledPath", false, "", false);
  m_bOutgoingQueueEnabled = GetBoolParameter(m_hKey, "OutgoingQueueEnabled", false, false, false);
  m_bIncomingQueueEnabled = GetBoolParameter(m_hKey, "IncomingQueueEnabled", false, false, false);
  m_sDSN = GetParameterInOpenKey("DSN", false, "", false);
  m_sUsername = GetParameterInOpenKey("Username", false, "", false);
  m_sPassword = GetProtectedParameter(m_hKey, "Password", false, "", false);
}
