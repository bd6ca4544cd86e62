#pragma once
// What a database's codes say of one of its failures: whose failure a refused statement is, and
// whether the link failed while it ran (so that it may have taken effect). Read from the
// SQLSTATE and, for the drivers whose native number is the database's own (MariaDB's and the
// SQLite driver's, which give the general HY000 for most failures), from that number. One table
// holds every code read here (ErrorCodes.cpp).
//
// Compiled into velumo_base: it needs no ODBC, and a caught CDatabase_com_error reads it in
// processes that have not loaded velumo_db.

#include <cstdint>
#include <string>

namespace platform::db {

enum class Dialect;  // Connection.h

// The codes of one failure as its driver gave them.
struct ErrorCodes {
  std::string sqlState;     // of the first diagnostic record; empty when there was none
  int32_t nativeError = 0;  // that record's native number
  Dialect dialect{};        // whose driver gave them; Dialect::Unknown: the SQLSTATE alone counts
};

// Whose failure a refused statement is:
// - kRow: its values broke a rule of the table; the same statement with other values runs.
// - kDatabase: it cannot run now, whatever its values: the link, a lock or a time-out, the
//   administrator, a read-only or full database, resources, a table or a right missing, the
//   statement itself. So is a failure without an SQLSTATE.
// - kUnknown: the codes name no party (a general error the table does not know, a trigger's or
//   routine's own exception, a program limit): only the database can tell.
enum class Blame { kRow, kDatabase, kUnknown };

Blame BlameOf(const ErrorCodes& codes);

// Whether the link failed while the statement ran, so that it may or may not have taken effect
// (also a statement cancelled at its time-out: it may have committed just before).
bool LeavesOutcomeUnknown(const ErrorCodes& codes);

}  // namespace platform::db
