/*
 * Reads the required root values into members in one pass, letting only a failed password
 * decryption wait until GetPassword is called.
 */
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
  // Read outside the try, so a missing password still fails Load; the two resets below keep a
  // reload from showing an earlier password or failure.
  const std::string stored = GetParameter(m_hKey, "Password", false, "", false);
  m_sPassword.clear();
  m_passwordFailure.reset();
  try {
    m_sPassword = UnprotectParameter(m_hKey, "Password", stored);
  } catch (const platform::com::ComError& e) {
    m_passwordFailure = e;
  }
}

const std::string& CConfigVelumoClientOnly::GetPassword() const {
  if (m_passwordFailure) throw *m_passwordFailure;
  return m_sPassword;
}
