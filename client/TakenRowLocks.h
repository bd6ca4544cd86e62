#pragma once
// The rows of a queue table that a reader holds on PostgreSQL and MariaDB, by a lock of its
// database session and no transaction: PostgreSQL's session advisory locks (two keys: one of the
// table, the row's Id), MariaDB's named locks ("velumo.<16 hex digits of the database's name>.
// <table>.<Id>", at most 52 characters; names are the server's, of every database, and compared
// without case). Neither is a lock that the table's other users wait for: the servers' inserts,
// an administrator's DDL and another session's statements never meet it. Each is dropped by the
// database with the session that holds it, as it ends (closed, killed, timed out).
//
// A look locks the oldest row from an Id on, under a condition, that no other session holds (one
// lock, whatever the number of rows passed over), and in the same statement lets go of the row
// this reader held since its last take: that row's DELETE was committed before, so that no
// other reader can lock it while it is still to be seen. On MariaDB the look reads the row too
// (one statement); on PostgreSQL the row is read by the next statement.
//
// Failures leave as CDatabase_com_error; after one, the caller closes the connection (the
// session's locks go with it). Thread rules: one thread at a time, the dispensor's.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/db/CDatabaseQueryExecuter.h"

class TakenRowLocks {
 public:
  explicit TakenRowLocks(std::string table);

  enum class Found {
    kLocked,  // the row is this reader's
    kNone,    // no row under the condition from that Id on that no other session holds
    kMissed,  // another session locked it between the look and the lock (MariaDB): look again
  };
  struct Look {
    Found found = Found::kNone;
    int32_t id = 0;
    RecordsetPtr row;  // MariaDB: the row locked, its `columns` as read after the lock
  };
  // `where` is " WHERE " or " WHERE <condition> AND ", `params` its values; `columns` the list
  // to read ("Id, PhoneNumber, ..."). The row held since the last take is let go of, when its
  // session is still the connection's.
  Look LockOldest(CDatabaseQueryExecuter& executer, const std::string& where,
                  const platform::db::Params& params, int32_t from, const std::string& columns);
  // Lets go at once of the row locked by the last look, when its session is still open (its
  // handler failed and the row stays for any reader; the reader ends). A failure closes the
  // connection, which lets go of it too; nothing is thrown.
  void ReleaseNow(CDatabaseQueryExecuter& executer) noexcept;
  // Whether the row locked by the last look is still held: its session is the connection's.
  bool Holds(const CDBConnectionDispensor& dispensor) const;

  // The name of the MariaDB lock on the row `id` of `table` in the database `database`.
  static std::string LockName(const std::string& database, const std::string& table, int32_t id);

 private:
  // The name of a MariaDB lock for `id` without it: the database's and the table's.
  const std::string& NamePrefix(CDatabaseQueryExecuter& executer);

  const std::string m_table;
  const int32_t m_tableKey;  // PostgreSQL: the first key, the table's
  std::string m_namePrefix;  // MariaDB, of the session m_prefixOpening
  uint64_t m_prefixOpening = 0;
  std::optional<int32_t> m_held;  // of the session m_heldOpening
  uint64_t m_heldOpening = 0;
};
