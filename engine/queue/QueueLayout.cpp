#include "engine/queue/QueueLayout.h"

#include <string>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DatabaseSchema.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr const char* kFunction = "EnsureClaimLayout";

// Runs a statement; false (with the driver's text) when the database refuses it.
bool Run(platform::db::Connection& connection, const std::string& sql, std::string& why) {
  std::unique_ptr<platform::db::Recordset> rows;
  int64_t affected = 0;
  if (SUCCEEDED(connection.Execute(sql, {}, &affected, &rows))) return true;
  const platform::db::Error& error = connection.LastError();
  if (error.outcomeUnknown) {
    throw CDatabase_com_error(platform::com::ComError(error.hr, error.description), true);
  }
  why = error.description;
  return false;
}

// The failure to read SMSOutgoing at all: the table is missing or the database is away. Not a
// question of our additions, so it leaves as the database's error.
void RequireOutgoingTable(platform::db::Connection& connection) {
  std::string why;
  if (!Run(connection, "SELECT COUNT(*) AS N FROM SMSOutgoing WHERE 1=0", why)) {
    throw CDatabase_com_error(platform::com::ComError(E_FAIL, why));
  }
}

// Adds one missing piece with `statement`; another server may add it at the same time, so a
// refused statement is followed by a second look before it counts as failed.
void Add(platform::db::Connection& connection, const std::string& probe,
         const std::string& statement, const std::string& what) {
  std::string why;
  if (Run(connection, statement, why)) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                           "Added " + what +
                               " to the queue database: the servers record their claims of "
                               "outgoing jobs there. Statement: " +
                               statement);
    return;
  }
  std::string ignored;
  if (Run(connection, probe, ignored)) return;
  ThrowCOMError(E_FAIL, "The queue database lacks " + what +
                            ", which queued sending needs, and it could not be added (" +
                            TrimRight(why) + "). An administrator can add it with: " + statement);
}

std::string OwnersTableStatement(platform::db::Dialect dialect) {
  for (const std::string& statement : SchemaStatements(SchemaText(dialect))) {
    const std::vector<std::string> names = SchemaTableNames(statement);
    // Without IF NOT EXISTS: of two servers adding it at once, only the one that made it says so.
    if (!names.empty() && names.front() == "SMSQueueOwners") {
      return ReplaceAll(statement, "IF NOT EXISTS ", "");
    }
  }
  return {};
}

}  // namespace

void EnsureClaimLayout(CDBConnectionDispensor& dispensor) {
  platform::db::Connection& connection = *dispensor.GetConnection();
  struct Piece {
    std::string probe, statement, what;
  };
  const Piece pieces[] = {
      {"SELECT ClaimedBy FROM SMSOutgoing WHERE 1=0",
       "ALTER TABLE SMSOutgoing ADD ClaimedBy varchar(40) NULL",
       "the column ClaimedBy of the table SMSOutgoing"},
      {"SELECT Owner, Beat FROM SMSQueueOwners WHERE 1=0",
       ReplaceAll(ReplaceAll(OwnersTableStatement(connection.GetDialect()), "\n  ", " "), "\n",
                  " "),
       "the table SMSQueueOwners"},
  };
  for (const Piece& piece : pieces) {
    std::string why;
    if (Run(connection, piece.probe, why)) continue;
    RequireOutgoingTable(connection);
    Add(connection, piece.probe, piece.statement, piece.what);
  }
}
