#include "client/TakenRow.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"

namespace {

using platform::db::Dialect;
using platform::db::Params;

constexpr int kAttempts = 10;  // the design's attempts of every queue statement
constexpr const char* kFunction = "RowTaker::Take";

// The dispensors whose connection is inside a take on this thread.
thread_local std::vector<const CDBConnectionDispensor*> t_taking;

class TakingOn {
 public:
  explicit TakingOn(const CDBConnectionDispensor* dispensor) : m_dispensor(dispensor) {
    if (std::find(t_taking.begin(), t_taking.end(), dispensor) != t_taking.end()) {
      throw platform::com::ComError(E_UNEXPECTED,
                                    "A row of a queue table cannot be taken inside the handler of "
                                    "another take on the same connection");
    }
    t_taking.push_back(dispensor);
  }
  ~TakingOn() { t_taking.erase(std::find(t_taking.begin(), t_taking.end(), m_dispensor)); }
  TakingOn(const TakingOn&) = delete;
  TakingOn& operator=(const TakingOn&) = delete;

 private:
  const CDBConnectionDispensor* m_dispensor;
};

// A row's lock, held until the end of the scope (none without locks).
class HeldRow {
 public:
  HeldRow(RowLocks* locks, uint64_t offset) : m_locks(locks), m_offset(offset) {}
  ~HeldRow() {
    if (m_locks) m_locks->Unlock(m_offset);
  }
  HeldRow(const HeldRow&) = delete;
  HeldRow& operator=(const HeldRow&) = delete;

 private:
  RowLocks* m_locks;
  uint64_t m_offset;
};

// The handled rows whose DELETE failed, by data source, user and table: the process's, so that
// a reader made anew (the e-mail gateway makes a client object per pass) deletes them before it
// takes another row.
class OwedRows {
 public:
  void Add(const std::string& key, const TakenRow& row) {
    std::lock_guard lock(m_lock);
    m_rows[key].push_back(row);
  }
  std::vector<TakenRow> Take(const std::string& key) {
    std::lock_guard lock(m_lock);
    const auto found = m_rows.find(key);
    if (found == m_rows.end()) return {};
    std::vector<TakenRow> rows = std::move(found->second);
    m_rows.erase(found);
    return rows;
  }

 private:
  std::mutex m_lock;
  std::map<std::string, std::vector<TakenRow>> m_rows;  // under m_lock
};

OwedRows& Owed() {
  static OwedRows* rows = new OwedRows;  // never destroyed: a take may run in a static destructor
  return *rows;
}

Params With(Params params, int32_t last) {
  params.emplace_back(last);
  return params;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The DELETE of the row read and no other: where another reader may have taken it meanwhile, a
// writer that does not reserve its Ids (an application inserting by MAX(Id)+1, a server of an
// earlier version) may have stored a new row under its Id, which is not this reader's. Running
// it twice is running it once.
std::string DeleteStatement(const std::string& table, const TakenRow& row, Params& values) {
  std::string sql = "DELETE FROM " + table + " WHERE Id=?";
  values = {row.id};
  for (const TakenColumn& column : row.columns) {
    const bool text = column.value.GetKind() == platform::db::Value::Kind::Text;
    sql += std::string(" AND COALESCE(") + column.name + (text ? ", '')=?" : ", 0)=?");
    values.push_back(column.value);
  }
  return sql;
}

std::string OwedKey(CDatabaseQueryExecuter& executer, const std::string& table) {
  return executer.GetDispensor()->OpenedOn() + '\n' + table;
}

}  // namespace

RowTaker::RowTaker(std::string table, std::vector<std::string> columns)
    : m_table(std::move(table)),
      m_columns(Joined(columns)),
      // Every reader of a database, of any version, must give a table the same range.
      m_lockRange(m_table == "SMSIncoming" ? 0 : 1),
      m_sessionLocks(m_table) {}

bool RowTaker::Take(CDatabaseQueryExecuter& executer, const std::string& condition,
                    const Params& params, const std::string& floorKey, const Read& read,
                    const std::function<void()>& handle) {
  TakingOn taking(executer.GetDispensor());
  const std::string where = " WHERE " + (condition.empty() ? "" : condition + " AND ");
  // A failure to open is not tried again.
  const Dialect dialect = executer.GetDispensor()->GetConnection()->GetDialect();
  DeleteOwed(executer);
  if (dialect == Dialect::PostgreSQL || dialect == Dialect::MySQL) {
    return TakeBySession(executer, where, params, floorKey, read, handle);
  }
  if (dialect == Dialect::SQLite)
    return TakeLocked(executer, where, params, floorKey, read, handle);
  int32_t oldest = 0;
  if (!Look(executer, where, params, floorKey, oldest)) return false;
  return TakeUnowned(executer, where, params, oldest, read, handle);
}

bool RowTaker::Look(CDatabaseQueryExecuter& executer, const std::string& where,
                    const Params& params, const std::string& floorKey, int32_t& oldest) {
  int32_t from = 0;
  RecordsetPtr found = m_floor.Read(floorKey, from, [&](int32_t lowest) -> RecordsetPtr {
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "SELECT MIN(Id) AS Oldest FROM " + m_table + where + "Id>=?",
                        With(params, lowest), affected, CDatabaseQueryExecuter::kQuery, -1,
                        kAttempts);
    // MIN of no rows is one null: none.
    return rows && !rows->IsEOF() && !IsFieldNull(rows, "Oldest") ? rows : nullptr;
  });
  if (!found) return false;
  oldest = GetFieldLong(found, "Oldest");
  m_floor.Found(floorKey, from, oldest);
  return true;
}

RecordsetPtr RowTaker::ReadRow(CDatabaseQueryExecuter& executer, const std::string& where,
                               const Params& params, int32_t id) {
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "SELECT " + m_columns + " FROM " + m_table + where + "Id=?",
                      With(params, id), affected, CDatabaseQueryExecuter::kQuery, -1, kAttempts);
  return rows && !rows->IsEOF() ? rows : nullptr;
}

bool RowTaker::TakeBySession(CDatabaseQueryExecuter& executer, const std::string& where,
                             const Params& params, const std::string& floorKey, const Read& read,
                             const std::function<void()>& handle) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  TakenRow row;
  bool mine = false;
  // Nothing is done until the handler runs. A failure closes the connection, which lets go of
  // every lock of its session (a look whose reply was lost may have locked a row), and the look
  // is made again on a new one. A row taken by another reader between the look and its lock or
  // read is looked past, as often.
  for (int attempt = 1; !mine; ++attempt) {
    dispensor.GetConnection();  // a failure to open is not tried again
    try {
      int32_t from = m_floor.From(floorKey);
      TakenRowLocks::Look look =
          m_sessionLocks.LockOldest(executer, where, params, from, m_columns);
      if (look.found == TakenRowLocks::Found::kNone && from != OldestFloor::kStart) {
        from = OldestFloor::kStart;
        look = m_sessionLocks.LockOldest(executer, where, params, from, m_columns);
      }
      if (look.found == TakenRowLocks::Found::kNone) return false;
      if (look.found == TakenRowLocks::Found::kLocked) {
        m_floor.Found(floorKey, from, look.id);
        // Read after the lock: a row whose DELETE another reader committed before letting go
        // of it is gone. Its lock is let go of by the next look.
        if (const RecordsetPtr rows =
                look.row ? look.row
                         : m_sessionLocks.ReadLocked(executer, where, params, m_columns)) {
          try {
            row = read(rows);
          } catch (...) {
            m_sessionLocks.ReleaseNow(executer);  // a record that cannot be built leaves its row
            throw;
          }
          mine = true;
        }
      }
    } catch (const CDatabase_com_error&) {
      dispensor.CloseConnection();
      if (attempt >= kAttempts) throw;
      continue;
    }
    if (!mine && attempt >= kAttempts) return false;
  }
  const uint64_t opening = dispensor.Openings();
  try {
    handle();
  } catch (...) {
    m_sessionLocks.ReleaseNow(executer);  // the row stays, for any reader
    throw;
  }
  // The handler's own statements may have opened a new connection: the lock ended with the old.
  dispensor.GetConnection();
  DeleteHandled(executer, row, true, dispensor.Openings() != opening);
  return true;
}

bool RowTaker::TakeLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                          const Params& params, const std::string& floorKey, const Read& read,
                          const std::function<void()>& handle) {
  RowLocks* locks = LocksOf(executer);
  // Ids read for another condition, or before the floor's life ended, are not tried.
  if (floorKey != m_candidatesKey || m_floor.From(floorKey) == OldestFloor::kStart) {
    m_candidates.clear();
  }
  for (bool fromStart = false;;) {
    if (m_candidates.empty() && !NextCandidates(executer, where, params, floorKey, fromStart)) {
      return false;
    }
    const int32_t id = m_candidates.front();
    m_candidates.pop_front();
    const uint64_t offset = (m_lockRange << 32) + static_cast<uint32_t>(id);
    if (locks && !locks->TryLock(offset)) continue;
    const HeldRow held(locks, offset);  // until the row's DELETE is committed, or it stays
    // Another reader may have taken and deleted it before the lock.
    RecordsetPtr rows = ReadRow(executer, where, params, id);
    if (!rows) continue;
    const TakenRow row = read(rows);
    rows.reset();
    handle();
    DeleteHandled(executer, row, false, false);
    return true;
  }
}

bool RowTaker::NextCandidates(CDatabaseQueryExecuter& executer, const std::string& where,
                              const Params& params, const std::string& floorKey, bool& fromStart) {
  // The Ids read last under this condition are gone or held: the next ones follow them while the
  // floor lives; after its life, under another condition, and when none follow, from the start
  // (once a take: then no row is waiting that another reader does not hold).
  int64_t from = m_floor.From(floorKey);
  if (from == OldestFloor::kStart || floorKey != m_candidatesKey) m_nextCandidate = from;
  m_candidatesKey = floorKey;
  from = std::max(from, m_nextCandidate);
  constexpr int kBatch = 16;
  for (;;) {
    if (from > std::numeric_limits<int32_t>::max()) from = OldestFloor::kStart;
    if (from == OldestFloor::kStart) {
      if (fromStart) return false;
      fromStart = true;
    }
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(
        rows,
        "SELECT Id FROM " + m_table + where + "Id>=? ORDER BY Id LIMIT " + std::to_string(kBatch),
        With(params, static_cast<int32_t>(from)), affected, CDatabaseQueryExecuter::kQuery, -1,
        kAttempts);
    for (; rows && !rows->IsEOF(); rows->MoveNext())
      m_candidates.push_back(GetFieldLong(rows, "Id"));
    if (!m_candidates.empty()) {
      m_floor.Found(floorKey, static_cast<int32_t>(from), m_candidates.front());
      m_nextCandidate = static_cast<int64_t>(m_candidates.back()) + 1;
      return true;
    }
    from = OldestFloor::kStart;
  }
}

RowLocks* RowTaker::LocksOf(CDatabaseQueryExecuter& executer) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  if (m_locksOpening == dispensor.Openings() && m_locksOpening != 0) return m_locks.get();
  // The database file of this connection; none for a database in memory, which no other
  // connection can see.
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "PRAGMA database_list", {}, affected, CDatabaseQueryExecuter::kQuery,
                      -1, kAttempts);
  std::string file;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    if (GetFieldStringNullSafe(rows, "name") == "main") file = GetFieldStringNullSafe(rows, "file");
  }
  if (file.empty()) {
    m_locks.reset();
  } else if (!m_locks || m_locks->Database() != file) {
    m_locks = std::make_unique<RowLocks>(file);
  }
  m_locksOpening = dispensor.Openings();
  return m_locks.get();
}

bool RowTaker::TakeUnowned(CDatabaseQueryExecuter& executer, const std::string& where,
                           const Params& params, int32_t oldest, const Read& read,
                           const std::function<void()>& handle) {
  RecordsetPtr rows = ReadRow(executer, where, params, oldest);
  if (!rows) return false;
  const TakenRow row = read(rows);
  rows.reset();
  handle();
  Params values;
  const std::string sql = DeleteStatement(m_table, row, values);
  RecordsetPtr ignored;
  int32_t affected = 0;
  executer.ExecuteSQL(ignored, sql, values, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                      kAttempts);
  return affected == 1;
}

void RowTaker::DeleteHandled(CDatabaseQueryExecuter& executer, const TakenRow& row, bool bySession,
                             bool lockLost) {
  const std::string what = "The row " + std::to_string(row.id) + " of " + m_table;
  Params values;
  const std::string sql = DeleteStatement(m_table, row, values);
  std::optional<CDatabase_com_error> failure;
  try {
    if (bySession && !lockLost) {
      lockLost = !m_sessionLocks.DeleteLocked(executer, sql, values);
    } else {
      RecordsetPtr ignored;
      int32_t affected = 0;
      executer.ExecuteSQLOnce(ignored, sql, values, affected, CDatabaseQueryExecuter::kNoRecords,
                              -1, {});
    }
  } catch (const CDatabase_com_error& e) {
    // A DELETE the database refused leaves the lock where its session still answers.
    if (bySession && !lockLost) lockLost = !m_sessionLocks.StillHeld(executer);
    failure = e;
  }
  if (lockLost) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           what +
                               " was handled while its lock was lost with its database session "
                               "(the connection to the queue database was lost, or the session "
                               "ended or was replaced): another reader may have handled it too.");
  }
  if (failure) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           what +
                               " was handled, but its deletion failed: " + failure->Description() +
                               ". It is deleted again, on a new connection if need be, before "
                               "another row of " +
                               m_table + " is taken.");
    Owed().Add(OwedKey(executer, m_table), row);
    DeleteOwed(executer);
  }
  // The session that held the lock may live on in a pooler, the lock with it: the row is gone.
  if (lockLost && bySession) m_sessionLocks.EndClaimedSession(executer);
}

void RowTaker::DeleteOwed(CDatabaseQueryExecuter& executer) {
  const std::string key = OwedKey(executer, m_table);
  std::vector<TakenRow> rows = Owed().Take(key);
  for (size_t i = 0; i < rows.size(); ++i) {
    Params values;
    const std::string sql = DeleteStatement(m_table, rows[i], values);
    RecordsetPtr ignored;
    int32_t affected = 0;
    try {
      // On the connection as it is (a session that still holds the row's lock keeps it), the
      // last attempt on a new one.
      executer.ExecuteSQL(ignored, sql, values, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                          kAttempts, CDatabaseQueryExecuter::RepeatRule::Repeatable());
    } catch (...) {
      for (size_t left = i; left < rows.size(); ++left) Owed().Add(key, rows[left]);
      throw;
    }
  }
}
