/*
 * Moves the message-log settings of one direction between the product key and the object's
 * members, and reports what is wrong with them. Load and Save build each value name from the same
 * direction prefix, so both must spell the suffixes alike. Save opens and closes the key itself,
 * whereas a successful Load leaves it open for the caller. Validate judges only the members and is
 * not called by Save, so a caller that wants checked values runs it first.
 */
#include "foundation/config/CConfigVelumoLogging.h"

#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/paths/Paths.h"

namespace {

// Defaults used when no field list is stored; Id and Status occur only in the outgoing one.
const char kIncomingFields[] = "PhoneNumber,Data,Timestamp,Transport";
const char kOutgoingFields[] = "Id,PhoneNumber,Data,Timestamp,Transport,Status";

}  // namespace

bool CConfigVelumoLogging::IsPlainIdentifier(const std::string& name) {
  // The loop below would accept an empty name, so it is refused here.
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

CConfigVelumoLogging::CConfigVelumoLogging(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

std::string CConfigVelumoLogging::DirectionAsString(int32_t direction) {
  if (direction == 0) return "Outgoing";
  if (direction == 1) return "Incoming";
  ThrowCOMError(E_FAIL, "CConfigVelumoLogging::DirectionAsString - Invalid Dir");
}

void CConfigVelumoLogging::Load(int32_t direction) {
  // Resolved first, so an invalid direction throws before any key is opened.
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
    // Empty pieces are dropped: "Id,,Data" leaves Id and Data, and an empty stored text leaves no
    // field, which Validate reports.
    std::erase(m_fields, std::string());
    // The design's default lies on drive C:; here it is the system's log folder.
    m_sFilename = GetParameterInOpenKey(
        prefix + "Filename", true, platform::paths::LogDir() + "/" + dir + "SMSLog.txt", false);
    m_sDBDSN = GetParameterInOpenKey(prefix + "DBDSN", true, "OrvaniLog", false);
    m_sDBUsername = GetParameterInOpenKey(prefix + "DBUsername", true, "", false);
    m_sDBPassword = GetProtectedParameter(m_hKey, prefix + "DBPassword", true, "", false);
    // With direction 0 the default is "OutgoingSMSLog".
    m_sDBTableName = GetParameterInOpenKey(prefix + "DBTableName", true, dir + "SMSLog", false);
  } catch (...) {
    CloseKey();
    throw;
  }
}

void CConfigVelumoLogging::Save(int32_t direction) {
  const std::string prefix = "SMSLog" + DirectionAsString(direction);
  CConfigVelumo::Load();
  try {
    SetBoolParameter(m_hKey, prefix + "Enabled", m_bEnabled);
    SetIntParameter(m_hKey, prefix + "Type", m_nType);
    // Joined with the same comma that Load splits on.
    SetParameter(m_hKey, prefix + "Fields", JoinStrings(m_fields, ",", "", "", false, false));
    SetParameter(m_hKey, prefix + "Filename", m_sFilename);
    SetParameter(m_hKey, prefix + "DBDSN", m_sDBDSN);
    SetParameter(m_hKey, prefix + "DBUsername", m_sDBUsername);
    SetProtectedParameter(m_hKey, prefix + "DBPassword", m_sDBPassword);
    SetParameter(m_hKey, prefix + "DBTableName", m_sDBTableName);
  } catch (...) {
    CloseKey();
    throw;
  }
  CloseKey();
}

std::string CConfigVelumoLogging::Validate() const {
  std::string problems;
  // Problems are collected, not returned at the first: no fields and type 3 give two lines.
  if (m_fields.empty()) problems += "Please select atleast one field to log\n";
  // Only the settings of the chosen type are checked, so an empty DSN is no problem for a text
  // file log.
  if (m_nType == LOG_TYPE_TEXT_FILE) {
    if (m_sFilename.empty()) problems += "Please enter a log file filename\n";
  } else if (m_nType == LOG_TYPE_DATABASE) {
    if (m_sDBDSN.empty()) problems += "Please enter a log database DSN\n";
    if (m_sDBTableName.empty()) {
      problems += "Please enter a the log database Table name\n";
    } else if (!IsPlainIdentifier(m_sDBTableName)) {
      // The name goes into the statements' text.
      problems += "The log database Table name may hold only letters, digits and _\n";
    }
  } else {
    problems += "Please select a log type\n";
  }
  return problems;
}

void CConfigVelumoLogging::CopyValuesFrom(const CConfigVelumoLogging& other) {
  // The key handle is not copied, so the copy does not share the other object's open key.
  m_bEnabled = other.m_bEnabled;
  m_nType = other.m_nType;
  m_fields = other.m_fields;
  m_sFilename = other.m_sFilename;
  m_sDBDSN = other.m_sDBDSN;
  m_sDBUsername = other.m_sDBUsername;
  m_sDBPassword = other.m_sDBPassword;
  m_sDBTableName = other.m_sDBTableName;
}
