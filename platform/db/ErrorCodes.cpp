#include "platform/db/ErrorCodes.h"

#include <string_view>

#include "platform/db/Connection.h"

namespace platform::db {

namespace {

// One code and what its owner says of it.
struct Code {
  Dialect dialect;         // Unknown: an SQLSTATE, of any driver; else a native number of its
  std::string_view state;  // a class ("08") or a whole SQLSTATE ("57P01"); empty for a native
  int32_t native;
  Blame blame;
  bool linkLost;  // the statement's outcome is unknown
};

constexpr Dialect kAny = Dialect::Unknown;
constexpr Dialect kMariaDB = Dialect::MySQL;
constexpr Dialect kSQLite = Dialect::SQLite;
constexpr Blame kRow = Blame::kRow;
constexpr Blame kDatabase = Blame::kDatabase;
constexpr Blame kUnknown = Blame::kUnknown;

// The codes read, with their owners' meanings. Sources:
// - SQLSTATE classes and states: ISO/IEC 9075-2 (SQLSTATE), ODBC 3 "Appendix A: ODBC Error
//   Codes", PostgreSQL 15 "Appendix A. PostgreSQL Error Codes", and the SQLSTATEs of the MariaDB
//   Error Code Reference (which the MariaDB driver passes on; its own mapping gives 70100 as
//   HY018, and 2006 and 2013 as 08S01).
// - MariaDB native numbers: the MariaDB Error Code Reference (mariadb.com/docs/server/reference/
//   error-codes) for the server's, read where the reference gives no class of its own (HY000 or
//   a warning's 01000); MariaDB Connector/C's include/errmsg.h for the client library's
//   (2000-2061, 5000-5016, all HY000 but where the driver says otherwise).
// - SQLite native numbers: "Result and Error Codes" (sqlite.org/rescode.html), the primary
//   result codes (the low byte of an extended one), which the SQLite driver gives with HY000 for
//   every failure.
// Codes not listed are kUnknown.
constexpr Code kCodes[] = {
    // The row's: its values broke a rule of the table.
    {kAny, "22", 0, kRow, false},  // data exception (value too long, out of range, bad bytes)
    {kAny, "23", 0, kRow, false},  // integrity constraint violation
    {kAny, "27", 0, kRow, false},  // triggered data change violation
    {kAny, "44", 0, kRow, false},  // with check option violation

    // The link: the statement may have taken effect.
    {kAny, "08", 0, kDatabase, true},     // connection exception
    {kAny, "40003", 0, kDatabase, true},  // statement completion unknown
    {kAny, "57P01", 0, kDatabase, true},  // admin shutdown (pg_terminate_backend)
    {kAny, "57P02", 0, kDatabase, true},  // crash shutdown
    {kAny, "57P03", 0, kDatabase, true},  // cannot connect now
    {kAny, "57014", 0, kDatabase, true},  // query canceled (statement_timeout, a cancel)
    {kAny, "HYT00", 0, kDatabase, true},  // the driver's time-out expired
    {kAny, "HYT01", 0, kDatabase, true},  // connection time-out expired
    // The database's, whatever the values.
    {kAny, "0A", 0, kDatabase, false},  // feature not supported
    {kAny, "0B", 0, kDatabase, false},  // invalid transaction initiation
    {kAny, "0L", 0, kDatabase, false},  // invalid grantor
    {kAny, "0P", 0, kDatabase, false},  // a role the server does not know
    {kAny, "24", 0, kDatabase, false},  // invalid cursor state
    {kAny, "25", 0, kDatabase, false},  // invalid transaction state: 25006 read-only, 25P03
                                        // idle-in-transaction session time-out
    {kAny, "26", 0, kDatabase, false},  // invalid SQL statement name
    {kAny, "28", 0, kDatabase, false},  // the login refused
    {kAny, "2D", 0, kDatabase, false},  // invalid transaction termination
    {kAny, "34", 0, kDatabase, false},  // invalid cursor name
    {kAny, "3B", 0, kDatabase, false},  // savepoint exception
    {kAny, "3D", 0, kDatabase, false},  // invalid catalog name
    {kAny, "3F", 0, kDatabase, false},  // invalid schema name
    {kAny, "40", 0, kDatabase, false},  // transaction rollback: serialization failure, deadlock
    {kAny, "42", 0, kDatabase, false},  // syntax error or access rule violation: a table, a
                                        // column or a right missing
    {kAny, "53", 0, kDatabase, false},  // insufficient resources: disk full, too many connections
    {kAny, "55", 0, kDatabase, false},  // object not in prerequisite state: 55P03 lock not
                                        // available (lock_timeout)
    {kAny, "57", 0, kDatabase, false},  // operator intervention: 57P05 idle session time-out
    {kAny, "58", 0, kDatabase, false},  // system error (an I/O error)
    {kAny, "70", 0, kDatabase, false},  // MariaDB's 70100: query execution interrupted
    {kAny, "72", 0, kDatabase, false},  // snapshot failure
    {kAny, "F0", 0, kDatabase, false},  // configuration file error
    {kAny, "HY", 0, kDatabase, false},  // the driver or its manager (HY018: a MariaDB statement
                                        // killed or past max_statement_time), but HY000
    {kAny, "IM", 0, kDatabase, false},  // the driver manager
    {kAny, "XX", 0, kDatabase, false},  // internal error: data corrupted
    // No party named: a general error, a trigger's or routine's own exception, a program limit
    // (PostgreSQL's 54000 is also an index row too large for its values).
    {kAny, "HY000", 0, kUnknown, false},
    {kAny, "P0", 0, kUnknown, false},  // PL/pgSQL RAISE
    {kAny, "45", 0, kUnknown, false},  // MariaDB's SIGNAL
    {kAny, "54", 0, kUnknown, false},  // program limit exceeded

    // MariaDB: the link.
    {kMariaDB, {}, 2006, kDatabase, true},   // CR_SERVER_GONE_ERROR
    {kMariaDB, {}, 2013, kDatabase, true},   // CR_SERVER_LOST
    {kMariaDB, {}, 2055, kDatabase, true},   // CR_SERVER_LOST_EXTENDED
    {kMariaDB, {}, 5013, kDatabase, true},   // CR_ERR_NET_READ
    {kMariaDB, {}, 5014, kDatabase, true},   // CR_ERR_NET_WRITE: the server ended the session
                                             // (wait_timeout, idle_transaction_timeout)
    {kMariaDB, {}, 5015, kDatabase, true},   // CR_ERR_NET_UNCOMPRESS
    {kMariaDB, {}, 2002, kDatabase, false},  // CR_CONNECTION_ERROR
    {kMariaDB, {}, 2003, kDatabase, false},  // CR_CONN_HOST_ERROR
    {kMariaDB, {}, 2005, kDatabase, false},  // CR_UNKNOWN_HOST
    {kMariaDB, {}, 2008, kDatabase, false},  // CR_OUT_OF_MEMORY
    {kMariaDB, {}, 2014, kDatabase, false},  // CR_COMMANDS_OUT_OF_SYNC
    // MariaDB: locks and time.
    {kMariaDB, {}, 1205, kDatabase, false},  // ER_LOCK_WAIT_TIMEOUT (innodb_lock_wait_timeout)
    {kMariaDB, {}, 1206, kDatabase, false},  // ER_LOCK_TABLE_FULL
    {kMariaDB, {}, 1689, kDatabase, false},  // ER_LOCK_ABORTED
    {kMariaDB, {}, 1099, kDatabase, false},  // ER_TABLE_NOT_LOCKED_FOR_WRITE
    {kMariaDB, {}, 1100, kDatabase, false},  // ER_TABLE_NOT_LOCKED
    {kMariaDB, {}, 1223, kDatabase, false},  // ER_CANT_UPDATE_WITH_READLOCK (a global read lock)
    {kMariaDB, {}, 1615, kDatabase, false},  // ER_NEED_REPREPARE
    // MariaDB: read-only.
    {kMariaDB, {}, 1290, kDatabase, false},  // ER_OPTION_PREVENTS_STATEMENT (read_only)
    {kMariaDB, {}, 1836, kDatabase, false},  // ER_READ_ONLY_MODE
    {kMariaDB, {}, 1874, kDatabase, false},  // ER_INNODB_READ_ONLY
    {kMariaDB, {}, 1036, kDatabase, false},  // ER_OPEN_AS_READONLY
    // MariaDB: space, resources, files.
    {kMariaDB, {}, 1021, kDatabase, false},  // ER_DISK_FULL
    {kMariaDB, {}, 1114, kDatabase, false},  // ER_RECORD_FILE_FULL: the table is full
    {kMariaDB, {}, 1135, kDatabase, false},  // ER_CANT_CREATE_THREAD
    {kMariaDB, {}, 1637, kDatabase, false},  // ER_TOO_MANY_CONCURRENT_TRXS
    {kMariaDB, {}, 1015, kDatabase, false},  // ER_CANT_LOCK
    {kMariaDB, {}, 1016, kDatabase, false},  // ER_CANT_OPEN_FILE
    {kMariaDB, {}, 1017, kDatabase, false},  // ER_FILE_NOT_FOUND
    {kMariaDB, {}, 1024, kDatabase, false},  // ER_ERROR_ON_READ
    {kMariaDB, {}, 1026, kDatabase, false},  // ER_ERROR_ON_WRITE
    {kMariaDB, {}, 1030, kDatabase, false},  // ER_GET_ERRNO: the storage engine's error
    {kMariaDB, {}, 1034, kDatabase, false},  // ER_NOT_KEYFILE: a corrupt index
    {kMariaDB, {}, 1035, kDatabase, false},  // ER_OLD_KEYFILE
    {kMariaDB, {}, 1180, kDatabase, false},  // ER_ERROR_DURING_COMMIT
    {kMariaDB, {}, 1181, kDatabase, false},  // ER_ERROR_DURING_ROLLBACK
    {kMariaDB, {}, 1194, kDatabase, false},  // ER_CRASHED_ON_USAGE
    {kMariaDB, {}, 1195, kDatabase, false},  // ER_CRASHED_ON_REPAIR
    // MariaDB: the row's, where the reference gives no class of the row.
    {kMariaDB, {}, 1265, kRow, false},  // WARN_DATA_TRUNCATED, an error in strict mode (01000)
    {kMariaDB, {}, 1300, kRow, false},  // ER_INVALID_CHARACTER_STRING
    {kMariaDB, {}, 2020, kRow, false},  // CR_NET_PACKET_TOO_LARGE: the values exceed the
                                        // client's max_allowed_packet

    // SQLite's primary result codes. SQLITE_ERROR (1: a missing table, a trigger's runtime
    // error), SQLITE_MISUSE and SQLITE_RANGE name no party.
    {kSQLite, {}, 2, kDatabase, false},   // SQLITE_INTERNAL
    {kSQLite, {}, 3, kDatabase, false},   // SQLITE_PERM
    {kSQLite, {}, 4, kDatabase, false},   // SQLITE_ABORT
    {kSQLite, {}, 5, kDatabase, false},   // SQLITE_BUSY: another connection writes
    {kSQLite, {}, 6, kDatabase, false},   // SQLITE_LOCKED
    {kSQLite, {}, 7, kDatabase, false},   // SQLITE_NOMEM
    {kSQLite, {}, 8, kDatabase, false},   // SQLITE_READONLY
    {kSQLite, {}, 9, kDatabase, false},   // SQLITE_INTERRUPT
    {kSQLite, {}, 10, kDatabase, false},  // SQLITE_IOERR
    {kSQLite, {}, 11, kDatabase, false},  // SQLITE_CORRUPT
    {kSQLite, {}, 13, kDatabase, false},  // SQLITE_FULL
    {kSQLite, {}, 14, kDatabase, false},  // SQLITE_CANTOPEN
    {kSQLite, {}, 15, kDatabase, false},  // SQLITE_PROTOCOL
    {kSQLite, {}, 17, kDatabase, false},  // SQLITE_SCHEMA
    {kSQLite, {}, 22, kDatabase, false},  // SQLITE_NOLFS
    {kSQLite, {}, 23, kDatabase, false},  // SQLITE_AUTH
    {kSQLite, {}, 26, kDatabase, false},  // SQLITE_NOTADB
    {kSQLite, {}, 18, kRow, false},       // SQLITE_TOOBIG: a value over the length limit
    {kSQLite, {}, 19, kRow, false},       // SQLITE_CONSTRAINT
    {kSQLite, {}, 20, kRow, false},       // SQLITE_MISMATCH: a value of the wrong type
};

// The entry that classes these codes: the native number of a driver that gives the database's
// own, else the whole SQLSTATE, else its class.
const Code* Find(const ErrorCodes& codes) {
  if (codes.dialect == kMariaDB || codes.dialect == kSQLite) {
    const int32_t native =
        codes.dialect == kSQLite ? (codes.nativeError & 0xff) : codes.nativeError;
    for (const Code& code : kCodes) {
      if (code.dialect == codes.dialect && code.native == native) return &code;
    }
  }
  if (codes.sqlState.size() != 5) return nullptr;
  const std::string_view state = codes.sqlState;
  for (const std::string_view key : {state, state.substr(0, 2)}) {
    for (const Code& code : kCodes) {
      if (code.dialect == kAny && code.state == key) return &code;
    }
  }
  return nullptr;
}

}  // namespace

Blame BlameOf(const ErrorCodes& codes) {
  if (const Code* code = Find(codes)) return code->blame;
  return codes.sqlState.size() == 5 ? Blame::kUnknown : Blame::kDatabase;
}

bool LeavesOutcomeUnknown(const ErrorCodes& codes) {
  const Code* code = Find(codes);
  return code && code->linkLost;
}

}  // namespace platform::db
