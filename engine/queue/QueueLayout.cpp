#include "engine/queue/QueueLayout.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DatabaseSchema.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr const char* kFunction = "EnsureClaimLayout";
constexpr const char* kOwnTables[] = {"SMSQueueOwners", "SMSOutgoingClaims"};

// Runs a statement; false (with the driver's text) when the database refuses it.
bool Run(platform::db::Connection& connection, const std::string& sql, std::string& why) {
  std::unique_ptr<platform::db::Recordset> rows;
  int64_t affected = 0;
  if (SUCCEEDED(connection.Execute(sql, {}, &affected, &rows))) return true;
  const platform::db::Error& error = connection.LastError();
  if (error.outcomeUnknown) {
    throw CDatabase_com_error(platform::com::ComError(error.hr, error.description), true);
  }
  why = TrimRight(error.description);
  return false;
}

bool Exists(platform::db::Connection& connection, const std::string& table) {
  std::string ignored;
  return Run(connection, "SELECT COUNT(*) AS N FROM " + table + " WHERE 1=0", ignored);
}

// The failure to read SMSOutgoing at all: the table is missing or the database is away. Not a
// question of the servers' own tables, so it leaves as the database's error.
void RequireOutgoingTable(platform::db::Connection& connection) {
  std::string why;
  if (!Run(connection, "SELECT COUNT(*) AS N FROM SMSOutgoing WHERE 1=0", why)) {
    throw CDatabase_com_error(platform::com::ComError(E_FAIL, why));
  }
}

// The schema file's statement for `table`, on one line; empty for a dialect without a file.
std::string CreateStatement(platform::db::Dialect dialect, const std::string& table) {
  if (dialect == platform::db::Dialect::Unknown) return {};
  for (const std::string& statement : SchemaStatements(SchemaText(dialect))) {
    const std::vector<std::string> names = SchemaTableNames(statement);
    if (!names.empty() && names.front() == table) {
      // Without IF NOT EXISTS: of two servers adding it at once, only the one that made it says so.
      return ReplaceAll(
          ReplaceAll(ReplaceAll(ReplaceAll(statement, "IF NOT EXISTS ", ""), "(\n  ", "("), "\n  ",
                     " "),
          "\n)", ")");
    }
  }
  return {};
}

// Queued sending goes on without recorded claims; each text once per process.
void ReportUnrecorded(const std::string& what) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!reported.insert(what).second) return;
  }
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      what +
          " Queued sending goes on, but without a record of which server claimed each job: the "
          "jobs a server had claimed when it crashed or was killed stay in processing (Status 1) "
          "until an administrator puts them back with \"" +
          kPutBackClaimedStatement + "\" while no server of this queue database runs.");
}

}  // namespace

bool EnsureClaimLayout(CDBConnectionDispensor& dispensor) {
  platform::db::Connection& connection = *dispensor.GetConnection();
  const platform::db::Dialect dialect = connection.GetDialect();
  if (dialect == platform::db::Dialect::Unknown) {
    RequireOutgoingTable(connection);
    ReportUnrecorded("The kind of the queue database (\"" + connection.DbmsName() +
                     "\") is not one the servers know, so they keep no tables of "
                     "their own there.");
    return false;
  }
  std::vector<std::string> missing;
  std::string statements, reasons;
  for (const std::string table : kOwnTables) {
    if (Exists(connection, table)) continue;
    RequireOutgoingTable(connection);
    const std::string statement = CreateStatement(dialect, table);
    std::string why;
    if (Run(connection, statement, why)) {
      WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                             "Added the table " + table +
                                 " to the queue database: the servers record their claims of "
                                 "outgoing jobs there. Statement: " +
                                 statement);
      continue;
    }
    if (Exists(connection, table)) continue;  // another server made it meanwhile
    missing.push_back(table);
    statements += (statements.empty() ? "" : "; ") + statement;
    reasons += (reasons.empty() ? "" : "; ") + why;
  }
  if (missing.empty()) return true;
  const bool one = missing.size() == 1;
  ReportUnrecorded("The queue database lacks the servers' table" + std::string(one ? " " : "s ") +
                   missing.front() + (one ? "" : " and " + missing.back()) +
                   ", and the server could not create " + (one ? "it" : "them") + " (" + reasons +
                   "). An administrator can create " + (one ? "it" : "them") +
                   " with: " + statements + ".");
  return false;
}
