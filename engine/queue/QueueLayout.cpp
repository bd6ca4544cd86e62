#include "engine/queue/QueueLayout.h"

#include <functional>
#include <iterator>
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
constexpr const char* kIdTable = "SMSQueueIds";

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

// The schema file's statement that creates `name` (a table or an index), on one line; empty for
// a dialect without a file.
std::string CreateStatement(platform::db::Dialect dialect, const std::string& name) {
  if (dialect == platform::db::Dialect::Unknown) return {};
  for (const std::string& statement : SchemaStatements(SchemaText(dialect))) {
    std::vector<std::string> names = SchemaTableNames(statement);
    if (names.empty()) names = SchemaIndexNames(statement);
    if (!names.empty() && names.front() == name) {
      // Without IF NOT EXISTS: of two servers adding it at once, only the one that made it says so.
      return ReplaceAll(
          ReplaceAll(ReplaceAll(ReplaceAll(statement, "IF NOT EXISTS ", ""), "(\n  ", "("), "\n  ",
                     " "),
          "\n)", ")");
    }
  }
  return {};
}

// Whether the index exists, in the dialect's catalogue.
bool IndexExists(platform::db::Connection& connection, const std::string& index) {
  std::string name = index;
  const char* sql = "SELECT name FROM sqlite_master WHERE type='index' AND name=?";
  if (connection.GetDialect() == platform::db::Dialect::PostgreSQL) {
    ToLowerInPlace(name);  // PostgreSQL keeps unquoted names in lower case
    sql = "SELECT indexname FROM pg_indexes WHERE indexname=?";
  } else if (connection.GetDialect() == platform::db::Dialect::MySQL) {
    sql =
        "SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE "
        "TABLE_SCHEMA=DATABASE() AND TABLE_NAME='SMSOutgoing' AND INDEX_NAME=?";
  }
  std::unique_ptr<platform::db::Recordset> rows;
  const HRESULT hr = connection.Execute(sql, {name}, nullptr, &rows);
  if (FAILED(hr)) {
    throw CDatabase_com_error(platform::com::ComError(hr, connection.LastError().description),
                              connection.LastError().outcomeUnknown);
  }
  return rows && !rows->IsEOF();
}

// What the servers lack in the queue database, said once per process with what it costs.
void ReportMissing(const std::string& what, const std::string& cost) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!reported.insert(what).second) return;
  }
  WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction, what + " " + cost);
}

// Queued sending goes on without recorded claims.
void ReportUnrecorded(const std::string& what) {
  ReportMissing(
      what,
      "Queued sending goes on, but without a record of which server claimed each job: the "
      "jobs a server had claimed when it crashed or was killed stay in processing (Status "
      "1) until an administrator puts them back with \"" +
          kPutBackClaimedStatement + "\" while no server of this queue database runs.");
}

// What of the servers' tables or indexes could not be created: the names, their statements
// and the database's reasons, each joined with "; ".
struct Missing {
  std::string kind, kinds;  // "table", "tables"
  std::vector<std::string> names;
  std::string statements, reasons;
  // "table X", "tables X and Y" or "tables X, Y and Z".
  std::string Named() const {
    std::string named = (names.size() == 1 ? kind : kinds) + " " + names.front();
    for (size_t i = 1; i < names.size(); ++i) {
      named += (i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return named;
  }
  std::string It() const { return names.size() == 1 ? "it" : "them"; }
};

// Creates those of `names` (tables or indexes of the schema file) that do not exist.
Missing Create(platform::db::Connection& connection, const std::string& kind,
               const std::string& kinds, const std::vector<std::string>& names,
               const std::function<bool(const std::string&)>& exists, const std::string& purpose,
               bool besideOutgoing = true) {
  Missing missing{kind, kinds, {}, {}, {}};
  for (const std::string& name : names) {
    if (exists(name)) continue;
    if (besideOutgoing) RequireOutgoingTable(connection);
    const std::string statement = CreateStatement(connection.GetDialect(), name);
    std::string why;
    if (Run(connection, statement, why)) {
      WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                             "Added the " + missing.kind + " " + name + " to the queue database: " +
                                 purpose + ". Statement: " + statement);
      continue;
    }
    if (exists(name)) continue;  // another server made it meanwhile
    missing.names.push_back(name);
    missing.statements += (missing.statements.empty() ? "" : "; ") + statement;
    missing.reasons += (missing.reasons.empty() ? "" : "; ") + why;
  }
  return missing;
}

// EnsureIdLayout on the dispensor's connection.
void EnsureIdsOn(platform::db::Connection& connection) {
  if (connection.GetDialect() == platform::db::Dialect::Unknown) return;  // said by the inserts
  const Missing table = Create(
      connection, "table", "tables", {kIdTable},
      [&](const std::string& name) { return Exists(connection, name); },
      "the servers and the client library reserve the Ids of new rows of the queue tables there",
      false);
  if (table.names.empty()) return;
  ReportMissing("The queue database lacks the servers' table " + std::string(kIdTable) +
                    ", and the server could not create it (" + table.reasons +
                    "). An administrator can create it with: " + table.statements +
                    ", and give the logins of the servers and of the applications that use the "
                    "client library SELECT, INSERT and UPDATE on it.",
                "New rows of SMSOutgoing, SMSIncoming and SMSNotifications then get their Id as "
                "MAX(Id)+1, so the Id of a row that an application took and deleted may be given "
                "to a new row while another application still holds it.");
}

// EnsureClaimLayout on the dispensor's connection.
bool EnsureOn(platform::db::Connection& connection) {
  const platform::db::Dialect dialect = connection.GetDialect();
  if (dialect == platform::db::Dialect::Unknown) {
    RequireOutgoingTable(connection);
    ReportUnrecorded("The kind of the queue database (\"" + connection.DbmsName() +
                     "\") is not one the servers know, so they keep no tables of "
                     "their own there.");
    return false;
  }
  // The indexes first: without them the claims work, only more slowly on long queues.
  const Missing indexes = Create(
      connection, "index", "indexes", SchemaIndexNames(SchemaText(dialect)),
      [&](const std::string& index) { return IndexExists(connection, index); },
      "the servers find the pending jobs of SMSOutgoing, the sent ones or those waiting for a "
      "delivery report by it");
  if (!indexes.names.empty()) {
    ReportMissing("The queue database lacks the servers' " + indexes.Named() +
                      " on SMSOutgoing, and the server could not create " + indexes.It() + " (" +
                      indexes.reasons + "). An administrator can create " + indexes.It() +
                      " with: " + indexes.statements + ".",
                  "Queued sending goes on, but claims and sent jobs then read every pending or "
                  "sent job of SMSOutgoing until the table's statistics are gathered, and each "
                  "delivery report reads the whole table, so a long queue drains more slowly "
                  "per job.");
  }
  EnsureIdsOn(connection);
  const Missing tables = Create(
      connection, "table", "tables", {std::begin(kOwnTables), std::end(kOwnTables)},
      [&](const std::string& table) { return Exists(connection, table); },
      "the servers record their claims of outgoing jobs there");
  if (tables.names.empty()) return true;
  ReportUnrecorded("The queue database lacks the servers' " + tables.Named() +
                   ", and the server could not create " + tables.It() + " (" + tables.reasons +
                   "). An administrator can create " + tables.It() + " with: " + tables.statements +
                   ".");
  return false;
}

}  // namespace

void EnsureIdLayout(CDBConnectionDispensor& dispensor) {
  try {
    EnsureIdsOn(*dispensor.GetConnection());
  } catch (...) {
    dispensor.CloseConnection();  // as EnsureClaimLayout
    throw;
  }
}

bool EnsureClaimLayout(CDBConnectionDispensor& dispensor) {
  try {
    return EnsureOn(*dispensor.GetConnection());
  } catch (...) {
    // The session may be gone (a database restart, a cut link) while the connection still counts
    // as open, and every statement on it would fail: the next call opens a new one.
    dispensor.CloseConnection();
    throw;
  }
}
