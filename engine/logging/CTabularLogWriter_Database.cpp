#include "engine/logging/CTabularLogWriter_Database.h"

#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr int kAttempts = 10;

}  // namespace

CTabularLogWriter_Database::CTabularLogWriter_Database() : m_executer(&m_dispensor) {}

CTabularLogWriter_Database::~CTabularLogWriter_Database() = default;

void CTabularLogWriter_Database::SetConnection(const std::string& dsn, const std::string& username,
                                               const std::string& password,
                                               const std::string& tableName) {
  m_dispensor.SetConnectionParameters(dsn, username, password);
  m_tableName = tableName;
}

void CTabularLogWriter_Database::CheckNames() const {
  const std::string rule =
      "\" is not a plain identifier: only the letters A-Z and a-z, digits "
      "and _ are allowed";
  if (!CConfigVelumoLogging::IsPlainIdentifier(m_tableName)) {
    ThrowCOMError(E_INVALIDARG, "Message log table name \"" + m_tableName + rule);
  }
  if (m_fields.empty()) ThrowCOMError(E_INVALIDARG, "No message log fields are configured");
  for (const std::string& field : m_fields) {
    if (!CConfigVelumoLogging::IsPlainIdentifier(field)) {
      ThrowCOMError(E_INVALIDARG, "Message log field name \"" + field + rule);
    }
  }
}

void CTabularLogWriter_Database::InsertRow(const std::vector<std::string>& row) {
  const std::string prefix = m_bareNames ? "" : "[";
  const std::string suffix = m_bareNames ? "" : "]";
  std::string markers;
  platform::db::Params values;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    markers += i == 0 ? "?" : ",?";
    values.push_back(SQLTextValue(i < row.size() ? row[i] : std::string()));
  }
  const std::string sql = "INSERT INTO " + m_tableName + " (" +
                          JoinStrings(m_fields, ", ", prefix, suffix, false, false) +
                          ") VALUES ( " + markers + " )";
  RecordsetPtr rs;
  int32_t affected = 0;
  m_executer.ExecuteSQL(rs, sql, values, affected, CDatabaseQueryExecuter::kNoRecords, 1,
                        kAttempts);
}

void CTabularLogWriter_Database::AddToLog(const std::vector<std::string>& row) {
  CheckNames();
  std::string error;
  try {
    InsertRow(row);
    m_failedInBothForms = false;
    return;
  } catch (const platform::com::ComError& e) {
    error = "COM Exception:" +
            (e.Description().empty() ? std::string("No Description") : e.Description());
  } catch (...) {
    error = "Unknown Exception";
  }
  m_bareNames = !m_bareNames;
  // A table that refused the last row in both forms is failing, not in the other dialect:
  // its logger reports that, so the switch is not told again for every retry.
  if (!m_failedInBothForms) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CTabularLogWriter_Database::AddToLog",
                           std::string("SMS Message logging failed. Switching to ") +
                               (m_bareNames ? "MySQL" : "MicrosoftSQL/Access") +
                               " mode and retrying (Previous Error was " + error + ")");
  }
  m_failedInBothForms = true;
  InsertRow(row);
  m_failedInBothForms = false;
}
