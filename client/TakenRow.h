#pragma once
// A take of the client library: the oldest row of a queue table under a condition, owned by this
// reader before anything is done with it, handed to the caller, and deleted as the caller's
// handler returns. Of several readers (processes or threads) on one table, each row is handled by
// one: its handler runs only once the row is this reader's, and no other reader runs a handler
// for it meanwhile.
//
// Per call: a look for the oldest row without a lock (an empty table costs one statement and no
// lock), then the oldest row from there on that no other reader holds, owned, read, handled, and
// deleted (that row and no other: its Id and every column as read). What owns the row:
// - PostgreSQL and MariaDB: the row's lock, in one transaction on the dispensor's connection
//   (SELECT ... FOR UPDATE SKIP LOCKED under read committed, the DELETE, the handler, COMMIT).
//   The handler's own statements on the same dispensor (a job it posts) run in that transaction:
//   committed with the take, rolled back with it.
// - SQLite: a lock on the row in a lock file beside the database (RowLocks.h), held from before
//   the row is read until its DELETE is committed. The database itself is never held while the
//   handler runs: under its one write lock every other writer (the servers' workers, the
//   reader's own process on its other connections) would wait for the handler, and fail once
//   their busy time-out ran out.
// In both, a row another reader holds is passed over: this reader takes the next one, so readers
// work side by side.
// - A database of another kind: no lock; the row is read, handled and then deleted, and it is
//   this reader's only when that DELETE removed it (two readers may both handle it).
//
// A handler that throws leaves the row (PostgreSQL and MariaDB: the transaction is rolled back by
// closing the connection), as does any failure before the row is deleted. A process that ends
// inside its handler leaves the row too: the database drops its transaction, the system its
// lock, and the next reader handles the row again. That is the one case in which a row is
// handled twice.
//
// The oldest is looked for from the oldest that the last look found (engine/queue/OldestFloor.h).
// Failures leave as CDatabase_com_error: a take whose connection was closed and opened again
// inside its handler (PostgreSQL, MariaDB: its transaction lost; the row stays) as E_FAIL "The connection to the queue
// database was lost while a row of <table> was handled; the row stays in the table". A lock file
// that cannot be opened or locked fails as RowLocks.h says. A handler that takes again on the
// same dispensor fails with E_UNEXPECTED (an inner commit would end the outer take).
// Thread rules: one thread at a time, the dispensor's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/RowLocks.h"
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

  explicit RowTaker(std::string table);

  // The oldest row whose columns meet `condition` ("Handset=? AND SourceType=?"; empty for
  // any), with `params` bound to its markers; `floorKey` names the condition with its values.
  // `read` is called with the row, then `handle`. True when the row was this caller's and is
  // gone; false when no row was waiting that another reader does not hold.
  bool Take(CDatabaseQueryExecuter& executer, const std::string& condition,
            const platform::db::Params& params, const std::string& floorKey, const Read& read,
            const std::function<void()>& handle);

 private:
  // The Id of the oldest row from the floor on (or from the start), none when there is none.
  bool Look(CDatabaseQueryExecuter& executer, const std::string& where,
            const platform::db::Params& params, const std::string& floorKey, int32_t& oldest);
  bool TakeInTransaction(CDatabaseQueryExecuter& executer, platform::db::Dialect dialect,
                         const std::string& where, const platform::db::Params& params,
                         int32_t oldest, const Read& read, const std::function<void()>& handle);
  bool TakeLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                  const platform::db::Params& params, int32_t oldest, const Read& read,
                  const std::function<void()>& handle);
  bool TakeUnowned(CDatabaseQueryExecuter& executer, const std::string& where,
                   const platform::db::Params& params, int32_t oldest, const Read& read,
                   const std::function<void()>& handle);
  // The row locks of the SQLite database behind the connection; none for one in memory.
  RowLocks* LocksOf(CDatabaseQueryExecuter& executer);
  // The DELETE of the row read; whether it removed it.
  bool Delete(CDatabaseQueryExecuter& executer, const TakenRow& row, bool once);

  const std::string m_table;
  const uint64_t m_lockRange;  // the table's range of lock bytes: one per Id
  OldestFloor m_floor;
  std::unique_ptr<RowLocks> m_locks;
  uint64_t m_locksOpening = 0;  // the connection opening m_locks was chosen on
};
