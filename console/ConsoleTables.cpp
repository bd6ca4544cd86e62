/*
 * Opens a data source and rebuilds the console's tables on it. Both table makers first try to drop
 * what is there and then create afresh: the queue tables from the shared schema text for the
 * connection's dialect, the log table from a statement assembled field by field. Driver failures
 * while opening the source or creating the log table are raised as COM errors with the driver's
 * own description.
 */
#include "console/ConsoleTables.h"

#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/db/DatabaseSchema.h"
#include "foundation/errors/ErrorReporting.h"

namespace console {

namespace {

// The result is discarded, so a first run with nothing to drop goes on as a later one does. The
// name is joined in as it stands.
void DropQuietly(platform::db::Connection& connection, const std::string& table) {
  int64_t ignored = 0;
  (void)connection.Execute("DROP TABLE " + table, {}, &ignored, nullptr);
}

void RequirePlain(const std::string& what, const std::string& name) {
  if (!CConfigVelumoLogging::IsPlainIdentifier(name)) {
    ThrowCOMError(E_INVALIDARG, what + " \"" + name +
                                    "\" is not a plain identifier: only the letters A-Z and a-z, "
                                    "digits and _ are allowed");
  }
}

}  // namespace

std::unique_ptr<platform::db::Connection> OpenDataSource(const std::string& dsn,
                                                         const std::string& user,
                                                         const std::string& password) {
  auto connection = std::make_unique<platform::db::Connection>();
  const HRESULT hr = connection->Open(dsn, user, password);
  if (FAILED(hr)) ThrowCOMError(hr, connection->LastError().description);
  return connection;
}

void CreateQueueTables(platform::db::Connection& connection, const std::string& tablePrefix) {
  const std::string_view schema = SchemaText(connection.GetDialect());
  const std::vector<std::string> tables = SchemaTableNames(schema);
  // Each drop is tried before the first create, and both passes use the same list of names from
  // the schema.
  for (const std::string& table : tables) DropQuietly(connection, tablePrefix + table);
  for (const std::string& table : tables) ApplySchema(connection, table, tablePrefix);
}

// Names are compared exactly, case included, so "id" gets no type. The timestamps are kept as
// text: "14/12/26 10:00:00" takes 17 of the 20 characters.
std::string MessageLogColumnType(platform::db::Dialect dialect, const std::string& field) {
  if (field == "Id" || field == "Transport" || field == "Status" || field == "MessageType" ||
      field == "SourceType" || field == "DestType")
    return "int";
  if (field == "PhoneNumber") return "varchar(50)";
  if (field == "Timestamp" || field == "SentTimestamp") return "varchar(20)";
  if (field == "SourceId" || field == "SourceName" || field == "DestId" || field == "DestName")
    return "varchar(250)";
  // A text type on every dialect, so that a digit-only message stays text.
  if (field == "Data") return dialect == platform::db::Dialect::MySQL ? "longtext" : "text";
  return "";
}

std::string MessageLogTableStatement(platform::db::Dialect dialect, const std::string& table,
                                     const std::vector<std::string>& fields) {
  std::string columns;
  for (const std::string& field : fields) {
    const std::string type = MessageLogColumnType(dialect, field);
    // A name without a type is left out: Id, Foo, Data on MySQL gives "Id int, Data longtext".
    if (type.empty()) continue;
    columns += (columns.empty() ? "" : ", ") + field + " " + type;
  }
  return "CREATE TABLE " + table + " (" + columns + " )";
}

void CreateMessageLogTable(platform::db::Connection& connection, const std::string& table,
                           const std::vector<std::string>& fields) {
  // Must come before the drop, since both statements below contain the name as plain text.
  RequirePlain("Log table name", table);
  DropQuietly(connection, table);
  const std::string sql = MessageLogTableStatement(connection.GetDialect(), table, fields);
  int64_t ignored = 0;
  const HRESULT hr = connection.Execute(sql, {}, &ignored, nullptr);
  if (FAILED(hr)) ThrowCOMError(hr, connection.LastError().description);
}

}  // namespace console
