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
// One session: a lock and the statements that rely on it must meet one database session. The
// connection's session is claimed (foundation/db/SessionClaim.h) before its first look, and each
// statement here says whether it ran there. A connection pooler that hands one session to
// several clients (transaction or statement mode, or session mode without its reset) breaks
// that: its session is another connection's as it is claimed, or a statement meets another
// session than the one that holds the lock. Then the take is refused (RefusalText, a
// platform::com::ComError, said once a data source in the event log), and the claimed session,
// where a lock may be left, is ended where it still lives (it is this connection's: marked by
// it, of the same login) and idle, so that no row stays locked by a session the pooler hands
// on. A statement that meets another session while the claimed one is gone met the session
// that replaced it (a driver or pooler that connected again): the lock ended with the old one.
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
  // session is still the connection's. Refuses (see above) on a session not the connection's;
  // a session that was replaced fails as CDatabase_com_error.
  Look LockOldest(CDatabaseQueryExecuter& executer, const std::string& where,
                  const platform::db::Params& params, int32_t from, const std::string& columns);
  // PostgreSQL: the row locked by the last look, read now (the look's snapshot is from before
  // its lock); null when it is gone. Refuses, or fails, as LockOldest.
  RecordsetPtr ReadLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                          const platform::db::Params& params, const std::string& columns);
  // Runs the DELETE `sql` of the row locked by the last look (a statement without RETURNING);
  // true when it ran on the session that holds the lock, or when it deleted nothing on a
  // session that still does: the lock was held until the row left. False when the lock may
  // have ended before (the session was replaced, or a pooler gave the DELETE to another): once
  // the row is deleted, EndClaimedSession. Its failure is thrown (CDatabase_com_error).
  bool DeleteLocked(CDatabaseQueryExecuter& executer, const std::string& sql,
                    const platform::db::Params& values);
  // After a failed DeleteLocked: whether the session that holds the lock is still the
  // connection's and answers (a refused DELETE). Never throws.
  bool StillHeld(CDatabaseQueryExecuter& executer) noexcept;
  // A statement met another session than the claimed one (or the claimed one's lock may be
  // lost): the claimed session is ended where it lives and is idle, or is the session the
  // statement met, and the connection is closed. True when it lived (sessions are shared).
  // Never throws.
  bool EndClaimedSession(CDatabaseQueryExecuter& executer) noexcept;
  // Lets go at once of the row locked by the last look, when its session is still open (its
  // handler failed and the row stays for any reader; the reader ends). A failure closes the
  // connection, which lets go of it too; nothing is thrown.
  void ReleaseNow(CDatabaseQueryExecuter& executer) noexcept;
  // Whether the row locked by the last look is still held: its session is the connection's.
  bool Holds(const CDBConnectionDispensor& dispensor) const;

  // The name of the MariaDB lock on the row `id` of `table` in the database `database`.
  static std::string LockName(const std::string& database, const std::string& table, int32_t id);
  // What a refused take says (caller's error and event log), for the data source `dsn`.
  static std::string RefusalText(const std::string& dsn, const std::string& table);

 private:
  // The name of a MariaDB lock for `id` without it: the database's and the table's.
  const std::string& NamePrefix(CDatabaseQueryExecuter& executer);
  // A statement of the take, run once: a kept statement that the session does not know (a
  // pooler gave it to another session) counts as a statement on another session.
  RecordsetPtr Run(CDatabaseQueryExecuter& executer, const std::string& sql,
                   const platform::db::Params& params);
  // Whether the current row of `rows` says it ran on the claimed session.
  static bool Ours(const RecordsetPtr& rows);
  // The same before a handler ran: refuses when the session lived, else fails as a lost one.
  [[noreturn]] void MetAnotherSession(CDatabaseQueryExecuter& executer);
  [[noreturn]] void Refuse(CDatabaseQueryExecuter& executer);

  const std::string m_table;
  const int32_t m_tableKey;  // PostgreSQL: the first key, the table's
  std::string m_namePrefix;  // MariaDB, of the session m_prefixOpening
  uint64_t m_prefixOpening = 0;
  std::optional<int32_t> m_held;  // of the session m_heldOpening
  uint64_t m_heldOpening = 0;
  SessionClaim m_claim;  // of the session the last look ran on
};
