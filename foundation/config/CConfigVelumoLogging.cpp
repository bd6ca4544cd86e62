#include "foundation/config/CConfigVelumoLogging.h"

#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/paths/Paths.h"

namespace {

const char kIncomingFields[] = "PhoneNumber,Data,Timestamp,Transport";
const char kOutgoingFields[] = "Id,PhoneNumber,Data,Timestamp,Transport,Status";

}  // namespace

CConfigVelumoLogging::CConfigVelumoLogging(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

std::string CConfigVelumoLogging::DirectionAsString(int32_t direction) {
  if (direction == 0) return "Outgoing";
  if (direction == 1) return "Incoming";
  ThrowCOMError(E_FAIL, "CConfigVelumoLogging::DirectionAsString - Invalid Dir");
}

void CConfigVelumoLogging::Load(int32_t direction) {
  const std::string dir = DirectionAsString(direction);
  const std::string prefix = "SMSLog" + dir;
  CConfigVelumo::Load();
  try {
    m_bEnabled = GetBoolParameter(m_hKey, prefix + "Enabled", true, false, false);
    m_nType = GetIntParameter(m_hKey, prefix + "Type", true, LOG_TYPE_TEXT_FILE, false);
    const std::string fields = GetParameterInOpenKey(
        prefix + "Fields", true, direction == 0 ? kOutgoingFields : kIncomingFields, false);
    m_fields.clear();
    SplitString(fields, ",", m_fields);
    std::erase(m_fields, std::string());
    // The design's default lies on drive C:; here it is the system's log folder.
    m_sFilename = GetParameterInOpenKey(prefix + "Filename", true,
                                        platform::paths::LogDir() + "/" + dir + "SMSLog.txt", false);
    m_sDBDSN = GetParameterInOpenKey(prefix + "DBDSN", true, "OrvaniLog", false);
    m_sDBUsername = GetParameterInOpenKey(prefix + "DBUsername", true, "", false);
    m_sDBPassword = GetProtectedParameter(m_hKey, prefix + "DBPassword", true, "", false);
    m_sDBTableName = GetParameterInOpenKey(prefix + "DBTableName", true, dir + "SMSLog", false);
  } catch (...) {
    CloseKey();
    throw;
  }
}
