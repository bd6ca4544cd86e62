#include "client/TakenRowLocks.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"

namespace {

using platform::db::Dialect;
using platform::db::Params;

constexpr const char* kFunction = "RowTaker::Take";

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

// The data sources (and users) whose refusal the event log has said.
bool FirstRefusal(const std::string& source) {
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;  // a take may run at exit
  std::lock_guard guard(lock);
  return said->insert(source).second;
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

std::string TakenRowLocks::RefusalText(const std::string& dsn, const std::string& table) {
  return "The statements of one connection to the queue database " + dsn +
         " do not all reach one database session of its own: a connection pooler between the "
         "application and the database hands one session to several clients (transaction or "
         "statement mode, or session mode without resetting a session it hands on). A row of " +
         table +
         " cannot be owned by its reader so, and none is taken: use the pooler's session mode "
         "with its reset (PgBouncer: pool_mode = session, server_reset_query = DISCARD ALL), or "
         "connect to the database directly.";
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

RecordsetPtr TakenRowLocks::Run(CDatabaseQueryExecuter& executer, const std::string& sql,
                                const Params& params) {
  try {
    return Once(executer, sql, params);
  } catch (const CDatabase_com_error& e) {
    // PostgreSQL's "prepared statement ... does not exist": the statement was prepared on
    // another session, which a pooler gave it before.
    if (e.SqlState() == "26000" && m_claim.ours) MetAnotherSession(executer);
    throw;
  }
}

bool TakenRowLocks::Ours(const RecordsetPtr& rows) {
  return rows && !rows->IsEOF() && !IsFieldNull(rows, "Ours") && GetFieldLong(rows, "Ours") == 1;
}

TakenRowLocks::Look TakenRowLocks::LockOldest(CDatabaseQueryExecuter& executer,
                                              const std::string& where, const Params& params,
                                              int32_t from, const std::string& columns) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  const bool mysql = DialectOf(executer) == Dialect::MySQL;
  const bool releasing = Holds(dispensor);
  const int32_t released = releasing ? *m_held : 0;
  m_held.reset();
  m_claim = dispensor.ClaimSession();
  if (!m_claim.ours) Refuse(executer);
  const std::string ours = OnClaimedSessionSql(DialectOf(executer));
  const Params token{m_claim.token};
  Look found;
  RecordsetPtr rows;
  if (mysql) {
    // The oldest row whose lock is free, read as last committed and locked for the statement
    // (FOR UPDATE): a reader that deleted it cannot have committed that DELETE before this read
    // (it would have waited for the row) and let go of its lock before this look takes it (it lets
    // go after the DELETE). Another session may take the lock between the look at it and its
    // taking (kMissed). The one row read evaluates the select list: one lock taken, and the row
    // held before let go of, both on the claimed session only.
    const std::string& prefix = NamePrefix(executer);
    Params values{m_claim.token, prefix, m_claim.token};
    if (releasing) values = Joined(values, {m_claim.token, prefix + std::to_string(released)});
    rows = Run(executer,
               "SELECT " + columns + ", IF(" + ours +
                   ", GET_LOCK(CONCAT(?, Id), 0), NULL) AS Mine, " + ours + " AS Ours" +
                   (releasing ? ", IF(" + ours + ", RELEASE_LOCK(?), NULL) AS Released" : "") +
                   " FROM " + m_table + where +
                   "Id>=? AND IS_FREE_LOCK(CONCAT(?, Id))=1 ORDER BY Id LIMIT 1 FOR UPDATE SKIP "
                   "LOCKED",
               Joined(Joined(values, params), {from, prefix}));
    if (rows && !rows->IsEOF()) {
      if (!Ours(rows)) MetAnotherSession(executer);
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
      rows = Run(executer,
                 "SELECT " + ours + " AS Ours, IF(" + ours + ", RELEASE_LOCK(?), NULL) AS Released",
                 {m_claim.token, m_claim.token, prefix + std::to_string(released)});
      if (!Ours(rows)) MetAnotherSession(executer);
    }
  } else {
    // Row after row from `from` on, each locked if it can be, until one is: the outer LIMIT
    // fetches one locked row of the recursion, and PostgreSQL evaluates a WITH query only as far
    // as its rows are fetched, so no row after it is locked. The row is read after (its snapshot
    // is the statement's, from before the lock). On another session than the claimed one the
    // first row is not read, so that nothing is locked there.
    const std::string key = std::to_string(m_tableKey);
    const std::string look =
        "WITH RECURSIVE c(Id, Mine) AS (SELECT f.Id, pg_try_advisory_lock(" + key +
        ", f.Id) FROM (SELECT Id FROM " + m_table + where + "Id>=? AND " + ours +
        "=1 ORDER BY Id LIMIT 1) f UNION ALL SELECT n.Id, pg_try_advisory_lock(" + key +
        ", n.Id) FROM (SELECT (SELECT Id FROM " + m_table + where +
        "Id>c.Id ORDER BY Id LIMIT 1) AS Id FROM c) n WHERE n.Id IS NOT NULL) "
        "SELECT Id FROM c WHERE Mine LIMIT 1";
    // One row, whatever the look finds: the lock is let go of once.
    Params values = token;
    std::string sql = "SELECT " + ours + " AS Ours";
    if (releasing) {
      sql += ", CASE WHEN " + ours + "=1 THEN pg_advisory_unlock(" + key + ", ?) END AS Released";
      values = Joined(values, {m_claim.token, released});
    }
    sql += ", l.Id AS Id FROM (SELECT 1 AS One) r LEFT JOIN (" + look + ") l ON 1=1";
    rows =
        Run(executer, sql, Joined(values, Joined(Joined(params, {from, m_claim.token}), params)));
    if (!Ours(rows)) MetAnotherSession(executer);
    if (!IsFieldNull(rows, "Id")) {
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

RecordsetPtr TakenRowLocks::ReadLocked(CDatabaseQueryExecuter& executer, const std::string& where,
                                       const Params& params, const std::string& columns) {
  const RecordsetPtr rows =
      Run(executer,
          "SELECT " + columns + ", " + OnClaimedSessionSql(DialectOf(executer)) + " AS Ours FROM " +
              m_table + where + "Id=?",
          Joined(Joined({m_claim.token}, params), {m_held.value_or(0)}));
  if (!rows || rows->IsEOF()) return nullptr;
  if (!Ours(rows)) MetAnotherSession(executer);
  return rows;
}

bool TakenRowLocks::DeleteLocked(CDatabaseQueryExecuter& executer, const std::string& sql,
                                 const Params& values) {
  const std::string ours = OnClaimedSessionSql(DialectOf(executer));
  RecordsetPtr rows =
      Once(executer, sql + " RETURNING " + ours + " AS Ours", Joined(values, {m_claim.token}));
  // Nothing deleted: the session says where it ran.
  if (!rows || rows->IsEOF()) rows = Once(executer, "SELECT " + ours + " AS Ours", {m_claim.token});
  if (Ours(rows)) return true;
  m_held.reset();
  return false;
}

bool TakenRowLocks::StillHeld(CDatabaseQueryExecuter& executer) noexcept {
  if (!Holds(*executer.GetDispensor())) return false;
  try {
    return Ours(Once(executer,
                     std::string("SELECT ") + OnClaimedSessionSql(DialectOf(executer)) + " AS Ours",
                     {m_claim.token}));
  } catch (...) {
    return false;
  }
}

bool TakenRowLocks::EndClaimedSession(CDatabaseQueryExecuter& executer) noexcept {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  bool lived = false;
  try {
    const bool mysql = DialectOf(executer) == Dialect::MySQL;
    // The claimed session is ended where it is idle, or is the one this statement met (the
    // statement then fails as it ends): a pooler's session is busy for moments while another
    // client's transaction runs on it, which is not cut. The numbers are ours, and stand in the
    // text: a statement without values is not kept prepared (a pooler may give a kept
    // statement's preparation and its run to two sessions).
    const std::string session = std::to_string(m_claim.session);
    const std::string sql =
        mysql
            ? "SELECT COUNT(*) AS Alive, COALESCE(SUM(COMMAND = 'Sleep' OR ID = "
              "CONNECTION_ID()), 0) AS Idle FROM information_schema.PROCESSLIST WHERE ID = " +
                  session
            : "SELECT COUNT(*) AS Alive, COALESCE(SUM(CASE WHEN state = 'idle' OR pid = "
              "pg_backend_pid() THEN CASE WHEN pg_terminate_backend(pid) THEN 1 ELSE 0 END "
              "ELSE 0 END), 0) AS Idle FROM pg_stat_activity WHERE pid = " +
                  session + " AND CAST(EXTRACT(EPOCH FROM backend_start) * 1000000 AS bigint) = " +
                  std::to_string(m_claim.started);
    for (int attempt = 0; attempt < 50; ++attempt) {
      const RecordsetPtr rows = Once(executer, sql, {});
      const bool alive = GetFieldLong(rows, "Alive") > 0;
      const bool idle = GetFieldLong(rows, "Idle") > 0;
      lived = lived || alive;
      if (alive && idle && mysql) {
        RecordsetPtr ignored;
        int32_t affected = 0;
        executer.ExecuteSQLOnce(ignored, "KILL CONNECTION " + session, {}, affected,
                                CDatabaseQueryExecuter::kNoRecords, -1, {});
      }
      if (!alive || idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    // The session this statement met ended (the claimed one), or the connection failed: what
    // it may have left is ended with it, or is the pooler's to end.
  }
  try {
    dispensor.CloseConnection();
  } catch (...) {
  }
  m_held.reset();
  return lived;
}

void TakenRowLocks::MetAnotherSession(CDatabaseQueryExecuter& executer) {
  if (EndClaimedSession(executer)) Refuse(executer);
  throw CDatabase_com_error(platform::com::ComError(
      E_FAIL,
      "The database session of the connection to the queue database ended and another "
      "took its place; the row of " +
          m_table + " it held is looked for again"));
}

void TakenRowLocks::Refuse(CDatabaseQueryExecuter& executer) {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  const std::string source = dispensor.OpenedOn();
  const std::string text = RefusalText(source.substr(0, source.find('\n')), m_table);
  try {
    dispensor.CloseConnection();
  } catch (...) {
  }
  m_held.reset();
  if (FirstRefusal(source)) WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kFunction, text);
  throw platform::com::ComError(E_FAIL, text);
}

void TakenRowLocks::ReleaseNow(CDatabaseQueryExecuter& executer) noexcept {
  CDBConnectionDispensor& dispensor = *executer.GetDispensor();
  if (!Holds(dispensor)) return;
  const int32_t id = *m_held;
  m_held.reset();
  try {
    const std::string ours = OnClaimedSessionSql(DialectOf(executer));
    RecordsetPtr rows;
    if (DialectOf(executer) == Dialect::MySQL) {
      rows = Run(executer,
                 "SELECT " + ours + " AS Ours, IF(" + ours + ", RELEASE_LOCK(?), NULL) AS Released",
                 {m_claim.token, m_claim.token, NamePrefix(executer) + std::to_string(id)});
    } else {
      rows = Run(executer,
                 "SELECT " + ours + " AS Ours, CASE WHEN " + ours + "=1 THEN pg_advisory_unlock(" +
                     std::to_string(m_tableKey) + ", ?) END AS Released",
                 {m_claim.token, m_claim.token, id});
    }
    if (!Ours(rows)) EndClaimedSession(executer);
  } catch (...) {
    try {
      dispensor.CloseConnection();
    } catch (...) {
    }
  }
}
