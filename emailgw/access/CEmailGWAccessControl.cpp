/*
 * Keeps its own copy of the access mode and the allowed list, so a changed setting takes effect
 * only at the next Load.
 */
#include "emailgw/access/CEmailGWAccessControl.h"

#include <algorithm>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "foundation/util/StringUtils.h"

void CEmailGWAccessControl::Load(CEmailGWConfiguration& config) {
  const int32_t mode = config.GetAccessControlMode();
  // Both settings are read before m_mutex is taken, so the configuration's lock and this one are
  // never held together.
  std::string users = mode == 1 ? config.GetAccessControlAllowedUsers() : std::string();
  CMutexLock lock(m_mutex);
  m_nMode = mode;
  if (mode == 1) SplitString(ToLowerInPlace(users), ";", m_allowed);
}

bool CEmailGWAccessControl::IsAllowed(const std::string& senderAddress) {
  CMutexLock lock(m_mutex);
  if (m_nMode != 1) return true;
  std::string address = senderAddress;
  ToLowerInPlace(address);
  const std::string domain = GetEmailDomain(address);
  return std::any_of(m_allowed.begin(), m_allowed.end(),
                     [&](const std::string& entry) { return entry == address || entry == domain; });
}
