#include "client/TakenRow.h"

#include <algorithm>
#include <limits>

#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/com/ComError.h"

namespace {

using platform::db::Dialect;
using platform::db::Params;

constexpr int kAttempts = 10;  // the design's attempts of every queue statement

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

Params With(Params params, int32_t last) {
  params.emplace_back(last);
  return params;
}

}  // namespace

RowTaker::RowTaker(std::string table)
    // Every reader of a database, of any version, must give a table the same range.
    : m_table(std::move(table)), m_lockRange(m_table == "SMSIncoming" ? 0 : 1) {}

bool RowTaker::Take(CDatabaseQueryExecuter& executer, const std::string& condition,
                    const Params& params, const std::string& floorKey, const Read& read,
                    const std::function<void()>& handle) {
  TakingOn taking(executer.GetDispensor());
  const std::string where = " WHERE " + (condition.empty() ? "" : condition + " AND ");
  int32_t oldest = 0;
  if (!Look(executer, where, params, floorKey, oldest)) return false;
  const Dialect dialect = executer.GetDispensor()->GetConnection()->GetDialect();
  if (dialect == Dialect::SQLite) return TakeLocked(executer, where, params, oldest, read, handle);
  if (dialect == Dialect::Unknown) {
    return TakeUnowned(executer, where, params, oldest, read, handle);
  }
  return TakeInTransaction(executer, dialect, where, params, oldest, read, handle);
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

bool RowTaker::TakeInTransaction(CDatabaseQueryExecuter& executer, Dialect dialect,
                                 const std::string& where, const Params& params, int32_t oldest,
                                 const Read& read, const std::function<void()>& handle) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  RecordsetPtr rows;
  int32_t affected = 0;
  // Nothing is done yet: the start is tried again as any statement is, the last time on a new
  // connection. Read committed: the rows of other handsets or source types that the read passes
  // are not kept locked (other readers would pass over them), nor the gaps before them (the
  // servers' inserts); MariaDB sets it for the next transaction only.
  if (dialect == Dialect::MySQL) {
    executer.ExecuteSQL(rows, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED", {}, affected,
                        CDatabaseQueryExecuter::kNoRecords, -1, kAttempts,
                        CDatabaseQueryExecuter::RepeatRule::Repeatable());
  } else {
    executer.ExecuteSQL(rows, "START TRANSACTION ISOLATION LEVEL READ COMMITTED", {}, affected,
                        CDatabaseQueryExecuter::kNoRecords, -1, kAttempts,
                        CDatabaseQueryExecuter::RepeatRule::Repeatable());
  }
  // From here one attempt per statement on this connection: a new one would be outside the
  // transaction. Any failure closes the connection, which rolls the transaction back.
  const auto once = [&](const std::string& sql, const Params& values, int32_t options) {
    RecordsetPtr result;
    executer.ExecuteSQLOnce(result, sql, values, affected, options, -1, {});
    return result;
  };
  try {
    if (dialect == Dialect::MySQL)
      once("START TRANSACTION", {}, CDatabaseQueryExecuter::kNoRecords);
    const uint64_t opening = dispensor.Openings();
    // The oldest row from the look's on that no other reader holds.
    rows = once(
        "SELECT * FROM " + m_table + where + "Id>=? ORDER BY Id LIMIT 1 FOR UPDATE SKIP LOCKED",
        With(params, oldest), CDatabaseQueryExecuter::kQuery);
    bool mine = rows && !rows->IsEOF();
    if (mine) {
      const TakenRow row = read(rows);
      rows.reset();
      mine = Delete(executer, row, true);
    }
    if (mine) handle();
    // The handler's statements may have closed the connection (a failure that may have broken
    // it): the transaction, and the DELETE in it, are gone with it.
    dispensor.GetConnection();
    if (dispensor.Openings() != opening) {
      throw CDatabase_com_error(platform::com::ComError(
          E_FAIL, "The connection to the queue database was lost while a row of " + m_table +
                      " was handled; the row stays in the table"));
    }
    once("COMMIT", {}, CDatabaseQueryExecuter::kNoRecords);
    return mine;
  } catch (...) {
    dispensor.CloseConnection();
    throw;
  }
}

bool RowTaker::TakeLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                          const Params& params, int32_t oldest, const Read& read,
                          const std::function<void()>& handle) {
  RowLocks* locks = LocksOf(executer);
  // The rows are read a few at a time, oldest first, until one is not held by another reader.
  constexpr int kBatch = 16;
  for (int64_t from = oldest; from <= std::numeric_limits<int32_t>::max();) {
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(
        rows,
        "SELECT Id FROM " + m_table + where + "Id>=? ORDER BY Id LIMIT " + std::to_string(kBatch),
        With(params, static_cast<int32_t>(from)), affected, CDatabaseQueryExecuter::kQuery, -1,
        kAttempts);
    std::vector<int32_t> ids;
    for (; rows && !rows->IsEOF(); rows->MoveNext()) ids.push_back(GetFieldLong(rows, "Id"));
    for (int32_t id : ids) {
      const uint64_t offset = (m_lockRange << 32) + static_cast<uint32_t>(id);
      if (locks && !locks->TryLock(offset)) continue;
      const HeldRow held(locks, offset);  // until the row's DELETE is committed, or it stays
      // Another reader may have taken and deleted it before the lock.
      executer.ExecuteSQL(rows, "SELECT * FROM " + m_table + where + "Id=?", With(params, id),
                          affected, CDatabaseQueryExecuter::kQuery, -1, kAttempts);
      if (!rows || rows->IsEOF()) continue;
      const TakenRow row = read(rows);
      rows.reset();
      handle();
      return Delete(executer, row, false);
    }
    if (static_cast<int>(ids.size()) < kBatch) return false;
    from = static_cast<int64_t>(ids.back()) + 1;
  }
  return false;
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
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "SELECT * FROM " + m_table + where + "Id=?", With(params, oldest),
                      affected, CDatabaseQueryExecuter::kQuery, -1, kAttempts);
  if (!rows || rows->IsEOF()) return false;
  const TakenRow row = read(rows);
  rows.reset();
  handle();
  return Delete(executer, row, false);
}

bool RowTaker::Delete(CDatabaseQueryExecuter& executer, const TakenRow& row, bool once) {
  // The row read and no other: where another reader may have taken it meanwhile, a writer that
  // does not reserve its Ids (an application inserting by MAX(Id)+1, a server of an earlier
  // version) may have stored a new row under its Id, which is not this reader's.
  std::string sql = "DELETE FROM " + m_table + " WHERE Id=?";
  Params values{row.id};
  for (const TakenColumn& column : row.columns) {
    const bool text = column.value.GetKind() == platform::db::Value::Kind::Text;
    sql += std::string(" AND COALESCE(") + column.name + (text ? ", '')=?" : ", 0)=?");
    values.push_back(column.value);
  }
  RecordsetPtr ignored;
  int32_t affected = 0;
  if (once) {
    executer.ExecuteSQLOnce(ignored, sql, values, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                            {});
  } else {
    executer.ExecuteSQL(ignored, sql, values, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                        kAttempts);
  }
  return affected == 1;
}
