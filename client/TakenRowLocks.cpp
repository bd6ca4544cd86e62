#include "client/TakenRowLocks.h"

#include <cstdio>

#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/com/ComError.h"

namespace {

using platform::db::Dialect;
using platform::db::Params;

// FNV-1a: a stable digest of a name, the same in every version and process.
uint64_t Digest(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

Params Joined(Params first, const Params& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Dialect DialectOf(CDatabaseQueryExecuter& executer) {
  return executer.GetDispensor()->GetConnection()->GetDialect();
}

RecordsetPtr Once(CDatabaseQueryExecuter& executer, const std::string& sql, const Params& params) {
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQLOnce(rows, sql, params, affected, CDatabaseQueryExecuter::kQuery, -1, {});
  return rows;
}

}  // namespace

TakenRowLocks::TakenRowLocks(std::string table)
    : m_table(std::move(table)),
      m_tableKey(static_cast<int32_t>(static_cast<uint32_t>(Digest("velumo." + m_table)))) {}

bool TakenRowLocks::Holds(const CDBConnectionDispensor& dispensor) const {
  return m_held && m_heldOpening == dispensor.Openings() && dispensor.IsOpen();
}

std::string TakenRowLocks::LockName(const std::string& database, const std::string& table,
                                    int32_t id) {
  // Named locks are the server's: the database's name keeps two databases' rows apart, in 16
  // digits so that every name stays within the 64 characters a name may have.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(Digest(database)));
  return std::string("velumo.") + digits + "." + table + "." + std::to_string(id);
}

const std::string& TakenRowLocks::NamePrefix(CDatabaseQueryExecuter& executer) {
  const uint64_t opening = executer.GetDispensor()->Openings();
  if (m_prefixOpening == opening && !m_namePrefix.empty()) return m_namePrefix;
  const RecordsetPtr rows = Once(executer, "SELECT DATABASE() AS Name", {});
  m_namePrefix = LockName(GetFieldStringNullSafe(rows, "Name"), m_table, 0);
  m_namePrefix.pop_back();  // the Id's place
  m_prefixOpening = opening;
  return m_namePrefix;
}

TakenRowLocks::Look TakenRowLocks::LockOldest(CDatabaseQueryExecuter& executer,
                                              const std::string& where, const Params& params,
                                              int32_t from, const std::string& columns) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  const bool mysql = DialectOf(executer) == Dialect::MySQL;
  const bool releasing = Holds(dispensor);
  const int32_t released = releasing ? *m_held : 0;
  m_held.reset();
  Look found;
  RecordsetPtr rows;
  if (mysql) {
    // The oldest row whose lock is free, read as last committed and locked for the statement
    // (FOR UPDATE): a reader that deleted it cannot have committed that DELETE before this read
    // (it would have waited for the row) and let go of its lock before this look takes it (it lets
    // go after the DELETE). Another session may take the lock between the look at it and its
    // taking (kMissed). The one row read evaluates the select list: one lock taken, and the row
    // held before let go of.
    const std::string& prefix = NamePrefix(executer);
    Params values{prefix};
    if (releasing) values.emplace_back(prefix + std::to_string(released));
    rows =
        Once(executer,
             "SELECT " + columns + ", GET_LOCK(CONCAT(?, Id), 0) AS Mine" +
                 (releasing ? ", RELEASE_LOCK(?) AS Released" : "") + " FROM " + m_table + where +
                 "Id>=? AND IS_FREE_LOCK(CONCAT(?, Id))=1 ORDER BY Id LIMIT 1 FOR UPDATE SKIP "
                 "LOCKED",
             Joined(Joined(values, params), {from, prefix}));
    if (rows && !rows->IsEOF()) {
      found.id = GetFieldLong(rows, "Id");
      // 1 locked, 0 held by another session, null a failure of the lock (the session was killed).
      if (IsFieldNull(rows, "Mine")) {
        throw CDatabase_com_error(platform::com::ComError(
            E_FAIL, "The database did not lock the row " + std::to_string(found.id) + " of " +
                        m_table + " for this session"));
      }
      found.found = GetFieldLong(rows, "Mine") == 1 ? Found::kLocked : Found::kMissed;
      if (found.found == Found::kLocked) found.row = rows;
    } else if (releasing) {
      Once(executer, "SELECT RELEASE_LOCK(?) AS Released", {prefix + std::to_string(released)});
    }
  } else {
    // Row after row from `from` on, each locked if it can be, until one is: the outer LIMIT
    // fetches one locked row of the recursion, and PostgreSQL evaluates a WITH query only as far
    // as its rows are fetched, so no row after it is locked. The row is read after (its snapshot
    // is the statement's, from before the lock).
    const std::string key = std::to_string(m_tableKey);
    std::string look = "WITH RECURSIVE c(Id, Mine) AS (SELECT f.Id, pg_try_advisory_lock(" + key +
                       ", f.Id) FROM (SELECT Id FROM " + m_table + where +
                       "Id>=? ORDER BY Id LIMIT 1) f UNION ALL SELECT n.Id, pg_try_advisory_lock(" +
                       key + ", n.Id) FROM (SELECT (SELECT Id FROM " + m_table + where +
                       "Id>c.Id ORDER BY Id LIMIT 1) AS Id FROM c) n WHERE n.Id IS NOT NULL) "
                       "SELECT Id FROM c WHERE Mine LIMIT 1";
    Params values = Joined(Joined(params, {from}), params);
    if (releasing) {
      // One row, whatever the look finds: the lock is let go of once.
      look = "SELECT pg_advisory_unlock(" + key +
             ", ?) AS Released, l.Id AS Id FROM (SELECT 1 AS One) r LEFT JOIN (" + look +
             ") l ON 1=1";
      values = Joined({released}, values);
    }
    rows = Once(executer, look, values);
    if (rows && !rows->IsEOF() && !IsFieldNull(rows, "Id")) {
      found.id = GetFieldLong(rows, "Id");
      found.found = Found::kLocked;
    }
  }
  if (found.found == Found::kLocked) {
    m_held = found.id;
    m_heldOpening = dispensor.Openings();
  }
  return found;
}

void TakenRowLocks::ReleaseNow(CDatabaseQueryExecuter& executer) noexcept {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  if (!Holds(dispensor)) return;
  const int32_t id = *m_held;
  m_held.reset();
  try {
    if (DialectOf(executer) == Dialect::MySQL) {
      Once(executer, "SELECT RELEASE_LOCK(?) AS Released",
           {NamePrefix(executer) + std::to_string(id)});
    } else {
      Once(executer, "SELECT pg_advisory_unlock(" + std::to_string(m_tableKey) + ", ?) AS Released",
           {id});
    }
  } catch (...) {
    try {
      dispensor.CloseConnection();
    } catch (...) {
    }
  }
}
