#pragma once
// A take of the client library: the oldest row of a queue table under a condition, owned by this
// reader before anything is done with it, handed to the caller, and deleted as the caller's
// handler returns. Of several readers (processes or threads) on one table, each row is handled by
// one: its handler runs only once the row is this reader's, and no other reader runs a handler
// for it meanwhile. No transaction and no lock that another session waits for is held while the
// handler runs: every statement commits by itself, the handler's own included.
//
// Per take, what owns the row:
// - PostgreSQL and MariaDB: a lock of the reader's database session (TakenRowLocks.h), taken by
//   the look for the oldest row that no other session holds; the row read after it (so that a row
//   another reader deleted meanwhile is not taken; MariaDB reads it in the look); the handler;
//   the DELETE. The lock is let go of by the next take's look, after that DELETE was committed,
//   or as the reader ends (LetGo). Three statements a row on PostgreSQL, two on MariaDB.
// - SQLite: a lock on the row in a lock file beside the database (RowLocks.h), held from before
//   the row is read until its DELETE is committed. The database itself is never held while the
//   handler runs: under its one write lock every other writer would wait for the handler. The
//   Ids are read 16 at a time, oldest first, and tried in turn by the next takes while the floor
//   lives (a row gone or held is passed over): the read of the row and the DELETE a row.
// In both, a row another reader holds is passed over: this reader takes the next one, so readers
// work side by side.
// - A database of another kind: no lock; the row is read, handled and then deleted, and it is
//   this reader's only when that DELETE removed it (two readers may both handle it).
// The DELETE removes the row read and no other: its Id and every column as read.
//
// A handler that throws leaves the row, whose lock is let go of at once. A row whose handler
// returned is deleted whatever the connection did meanwhile: when its DELETE fails (the session
// ended, a time-out, the database restarted), the event log says so once and the DELETE is made
// again, the last time on a new connection; when that fails too, the take fails and the row is
// deleted before the process takes another row of that table from that database (data source and
// user), by any reader. What is left, where a row can be handled twice:
// - a process that ends inside its handler leaves its row: its lock ends with it, and the next
//   reader handles the row again;
// - a session that ends while its handler runs (killed by an administrator, the database
//   restarted, a link cut; the idle-session time-outs are off on the sessions a take claims,
//   foundation/db/SessionClaim.h) loses the row's lock: one other reader may take the row and
//   handle it again meanwhile. The event log says so once, naming the row, when the reader
//   notices before its DELETE or at it (the DELETE failed on a session that no longer answers
//   as its own, or ran on another; the handler's own statements opened a new connection).
// A take whose statements do not all reach its connection's own session (a connection pooler
// in transaction or statement mode) is refused before any handler runs (TakenRowLocks.h).
//
// The oldest is looked for from the oldest that the last look found (engine/queue/OldestFloor.h).
// Failures leave as CDatabase_com_error. A lock file that cannot be opened or locked fails as
// RowLocks.h says. A handler that takes again on the same dispensor fails with E_UNEXPECTED (an
// inner take of the same table would let go of the outer one's lock).
// Thread rules: one thread at a time, the dispensor's; the rows still to be deleted are the
// process's, shared by every thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/RowLocks.h"
#include "client/TakenRowLocks.h"
#include "engine/queue/OldestFloor.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "platform/db/Connection.h"

struct TakenColumn {
  const char* name;
  platform::db::Value value;  // as read: an integer or a text
};

// The row a take read: its Id and its other columns as read.
struct TakenRow {
  int32_t id = 0;
  std::vector<TakenColumn> columns;
};

class RowTaker {
 public:
  // Reads the row of a record set (the caller keeps what it needs of it).
  using Read = std::function<TakenRow(const RecordsetPtr& rows)>;

  // `columns`: those of the table's that `read` reads, Id among them.
  RowTaker(std::string table, std::vector<std::string> columns);

  // The oldest row whose columns meet `condition` ("Handset=? AND SourceType=?"; empty for
  // any), with `params` bound to its markers; `floorKey` names the condition with its values.
  // `read` is called with the row, then `handle`. True when the row was this caller's and its
  // handler returned; false when no row was waiting that another reader does not hold.
  bool Take(CDatabaseQueryExecuter& executer, const std::string& condition,
            const platform::db::Params& params, const std::string& floorKey, const Read& read,
            const std::function<void()>& handle);
  // Lets go of the lock of the row taken last, while its session is open; for the end of the
  // reader (the next take does it otherwise). Never throws.
  void LetGo(CDatabaseQueryExecuter& executer) noexcept { m_sessionLocks.ReleaseNow(executer); }

 private:
  // The Id of the oldest row from the floor on (or from the start), none when there is none.
  bool Look(CDatabaseQueryExecuter& executer, const std::string& where,
            const platform::db::Params& params, const std::string& floorKey, int32_t& oldest);
  bool TakeBySession(CDatabaseQueryExecuter& executer, const std::string& where,
                     const platform::db::Params& params, const std::string& floorKey,
                     const Read& read, const std::function<void()>& handle);
  bool TakeLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                  const platform::db::Params& params, const std::string& floorKey, const Read& read,
                  const std::function<void()>& handle);
  // SQLite: the next few Ids under the condition, oldest first, into m_candidates; false when
  // there are none (`fromStart`: the take has read from the start once).
  bool NextCandidates(CDatabaseQueryExecuter& executer, const std::string& where,
                      const platform::db::Params& params, const std::string& floorKey,
                      bool& fromStart);
  bool TakeUnowned(CDatabaseQueryExecuter& executer, const std::string& where,
                   const platform::db::Params& params, int32_t oldest, const Read& read,
                   const std::function<void()>& handle);
  // The row of `id` under the condition, read; none when it is gone.
  RecordsetPtr ReadRow(CDatabaseQueryExecuter& executer, const std::string& where,
                       const platform::db::Params& params, int32_t id);
  // The row locks of the SQLite database behind the connection; none for one in memory.
  RowLocks* LocksOf(CDatabaseQueryExecuter& executer);
  // Deletes a row whose handler returned, whatever it takes (see above); `bySession`: its lock
  // is its session's (TakenRowLocks), `lockLost`: known to have ended while the handler ran.
  void DeleteHandled(CDatabaseQueryExecuter& executer, const TakenRow& row, bool bySession,
                     bool lockLost);
  // Deletes the handled rows of this table and database that the process could not delete yet.
  void DeleteOwed(CDatabaseQueryExecuter& executer);

  const std::string m_table;
  const std::string m_columns;  // "Id, PhoneNumber, ..."
  const uint64_t m_lockRange;   // the table's range of lock bytes: one per Id
  OldestFloor m_floor;
  TakenRowLocks m_sessionLocks;
  std::unique_ptr<RowLocks> m_locks;
  uint64_t m_locksOpening = 0;       // the connection opening m_locks was chosen on
  std::deque<int32_t> m_candidates;  // SQLite: Ids read and not yet tried, oldest first
  std::string m_candidatesKey;       // their condition
  int64_t m_nextCandidate = 0;       // where the next read of Ids begins
};
