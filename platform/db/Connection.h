#pragma once
// A connection to an ODBC data source, the part of an ADO Connection that the design's classes
// use: open by data-source name, user and password; execute a statement with bound parameters
// and get its rows-affected count and its rows; state; close.
//
// Results are HRESULTs as ADO gave them (E_FAIL for nearly every driver error); the failure's
// details (the driver's texts, SQLSTATE) are in LastError(). Nothing here retries or logs.
// The user name and password travel only as the separate arguments of SQLConnect, never inside
// a connection string.
//
// Text is UTF-8 on this side. Towards a Unicode driver (PostgreSQL, MariaDB) it travels as
// UTF-16; towards the SQLite driver, which speaks UTF-8 natively and has no Unicode entry
// points, as UTF-8 bytes; the driver manager never converts it.
//
// Thread rules: one thread at a time per connection; connections on different threads are
// independent (the ODBC environment is shared and thread-safe).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/db/ErrorCodes.h"
#include "platform/db/Recordset.h"
#include "platform/db/Value.h"

namespace platform::db {

// The SQL dialect of the database behind a data source, read from the driver (SQL_DBMS_NAME).
enum class Dialect { Unknown, SQLite, PostgreSQL, MySQL };

const char* DialectName(Dialect dialect);
// Reads a DBMS name as drivers report it ("SQLite", "PostgreSQL", "MariaDB", "MySQL").
Dialect DialectFromDbmsName(std::string_view dbmsName);

// Tests only: connections opened from now on report Dialect::Unknown (as a driver whose kind is
// not known would) when `unknown` is true; false restores the driver's own.
void TreatDialectsAsUnknownForTests(bool unknown);

struct Error {
  HRESULT hr = S_OK;
  std::string sqlState;     // of the first diagnostic record; empty when there was none
  int32_t nativeError = 0;  // that record's native number (the driver's, see ErrorCodes.h)
  Dialect dialect = Dialect::Unknown;  // the driver that gave them, as it reported its database
  // The driver's (or driver manager's) message texts, one line per diagnostic record.
  std::string description;
  // The connection failed while a statement ran: the statement may or may not have taken
  // effect (LeavesOutcomeUnknown: SQLSTATE class 08, 40003, a statement time-out, the
  // PostgreSQL session ended by the server, MariaDB's client losing the server). False for
  // failures that leave nothing done.
  bool outcomeUnknown = false;

  ErrorCodes Codes() const { return {sqlState, nativeError, dialect}; }
};

using Params = std::vector<Value>;

// Maps the result of an ODBC call and the SQLSTATE of its first diagnostic to an HRESULT.
// The one place where this mapping lives.
HRESULT HResultFromOdbc(int16_t sqlReturn, std::string_view sqlState);

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the data source. Fails when already open (E_UNEXPECTED) or when the driver refuses
  // (E_FAIL or E_ACCESSDENIED, with the driver's text in LastError()).
  [[nodiscard]] HRESULT Open(const std::string& dsn, const std::string& user,
                             const std::string& password);
  // Closes an open connection; does nothing on a closed one.
  void Close();
  bool IsOpen() const;

  // ADO's ConnectionTimeout and CommandTimeout, in seconds, with ADO's defaults (15 and 30);
  // 0 waits without limit. The connection time-out applies to the next Open; the command
  // time-out to each statement where the driver supports it (psqlODBC; the MariaDB driver
  // ignores it, the SQLite driver waits on locks by its own busy time-out).
  void SetConnectionTimeout(uint32_t seconds);
  void SetCommandTimeout(uint32_t seconds);
  // Keeps the statements that have parameters prepared on the connection, the most recently
  // used few of them, and runs them again with new values instead of preparing them anew, so
  // that the database keeps their plans: on PostgreSQL every such statement, on MariaDB those
  // that name each column they read (no "*"), since its driver keeps a prepared statement's
  // result columns from when it was prepared (a table made again with its columns in another
  // order would be read under the old names, without an error); on SQLite none. Off by default;
  // Close releases them.
  void KeepStatementsPrepared(bool keep);

  // Known once open.
  Dialect GetDialect() const;
  const std::string& DbmsName() const;

  // Runs one statement with '?' markers bound, in order, to params. On success:
  // *recordsAffected (when given) holds the rows changed by INSERT, UPDATE or DELETE (-1 for a
  // statement that returns rows), and *records (when given) the rows it returned (nullptr when
  // it returned none). With records null the rows are discarded.
  [[nodiscard]] HRESULT Execute(std::string_view sql, const Params& params,
                                int64_t* recordsAffected, std::unique_ptr<Recordset>* records);

  // The last failure of Open or Execute on this connection.
  const Error& LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::db
