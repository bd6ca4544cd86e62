#pragma once
// The message-log values of one direction (0 outgoing, 1 incoming), named "SMSLog" + direction
// text + field in the product key itself, as "SMSLogOutgoingEnabled".

#include <string>
#include <vector>

#include "foundation/config/CConfigVelumo.h"

class CConfigVelumoLogging : public CConfigVelumo {
 public:
  enum { LOG_TYPE_TEXT_FILE = 1, LOG_TYPE_DATABASE = 2 };

  explicit CConfigVelumoLogging(std::string& ownerErrorText);

  // "Outgoing" for 0, "Incoming" for 1; otherwise E_FAIL
  // "CConfigVelumoLogging::DirectionAsString - Invalid Dir".
  static std::string DirectionAsString(int32_t direction);

  // CConfigVelumo::Load, then the eight values with their defaults; on failure the key is
  // closed and the failure passed on.
  void Load(int32_t direction);
  // Writes the eight values of the direction (the fields joined by ",", the password in the
  // protected form); the key is closed afterwards, also on failure (which is passed on).
  void Save(int32_t direction);
  // Every problem of the values, one line each ending in "\n"; empty when they are valid.
  std::string Validate() const;

  void SetEnabled(bool value) { m_bEnabled = value; }
  void SetType(int32_t value) { m_nType = value; }
  void SetFields(const std::vector<std::string>& value) { m_fields = value; }
  void SetFilename(const std::string& value) { m_sFilename = value; }
  void SetDBDSN(const std::string& value) { m_sDBDSN = value; }
  void SetDBUsername(const std::string& value) { m_sDBUsername = value; }
  void SetDBPassword(const std::string& value) { m_sDBPassword = value; }
  void SetDBTableName(const std::string& value) { m_sDBTableName = value; }
  // ASCII letters, digits and underscore only, at least one.
  static bool IsPlainIdentifier(const std::string& name);
  // The values without the open key (the dialog works on such a copy).
  void CopyValuesFrom(const CConfigVelumoLogging& other);

  bool IsEnabled() const { return m_bEnabled; }
  int32_t GetType() const { return m_nType; }
  const std::vector<std::string>& GetFields() const { return m_fields; }
  const std::string& GetFilename() const { return m_sFilename; }
  const std::string& GetDBDSN() const { return m_sDBDSN; }
  const std::string& GetDBUsername() const { return m_sDBUsername; }
  // The plain password (never write it to a log).
  const std::string& GetDBPassword() const { return m_sDBPassword; }
  const std::string& GetDBTableName() const { return m_sDBTableName; }

 private:
  using CConfigVelumo::Load;

  bool m_bEnabled = false;
  int32_t m_nType = LOG_TYPE_TEXT_FILE;
  std::vector<std::string> m_fields;
  std::string m_sFilename;
  std::string m_sDBDSN;
  std::string m_sDBUsername;
  std::string m_sDBPassword;
  std::string m_sDBTableName;
};
