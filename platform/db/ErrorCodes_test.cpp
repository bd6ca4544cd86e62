// Conditions driven on the real databases, and what their codes, as the drivers give them, say:
// a lock wait, a deadlock, a statement or idle time-out, a session ended by an administrator, a
// read-only or full database are the database's, whatever a statement without a row would do; a
// value the table refuses is the row's; a trigger's or routine's exception names no one.
#include "platform/db/ErrorCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/testing/DbPeers.h"

namespace platform::db {
namespace {

using testing::MustExecute;

// Sessions on one peer, and a table of the test's own.
class Scene {
 public:
  explicit Scene(const testing::Peer& peer)
      : m_credentials(testing::PeerCredentials(peer)), table(testing::UniqueTableName("codes")) {}

  Connection& Open() {
    m_sessions.push_back(std::make_unique<Connection>());
    Connection& session = *m_sessions.back();
    if (FAILED(session.Open(m_credentials.dsn, m_credentials.user, m_credentials.password))) {
      throw std::runtime_error(session.LastError().description);
    }
    return session;
  }
  // The failure of a statement that must fail.
  static Error Fail(Connection& session, const std::string& sql) {
    int64_t affected = 0;
    if (SUCCEEDED(session.Execute(sql, {}, &affected, nullptr))) {
      throw std::runtime_error("did not fail: " + sql);
    }
    return session.LastError();
  }
  static int64_t Number(Connection& session, const std::string& sql) {
    std::unique_ptr<Recordset> rows;
    int64_t affected = 0;
    if (FAILED(session.Execute(sql, {}, &affected, &rows)) || !rows || rows->IsEOF()) {
      throw std::runtime_error(sql + ": " + session.LastError().description);
    }
    return rows->Field(rows->FieldNames().front())->ToInteger().value_or(-1);
  }
  // Until the server has ended a session, as `observer` sees the sessions of the user (`sql`
  // counts those with the id): bounded by a lack of progress of a minute.
  static void WaitUntilEnded(Connection& observer, const std::string& sql) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Number(observer, sql) != 0) {
      if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("not ended: " + sql);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Two transactions each holding a row the other asks for: the failure of the one the
  // database chose to end.
  Error Deadlock(const std::string& begin, const std::string& rollback) {
    Connection& first = Open();
    Connection& second = Open();
    MustExecute(first, "INSERT INTO " + table + " (Id, V) VALUES (1, 0), (2, 0)");
    const auto update = [&](int id) {
      return "UPDATE " + table + " SET V=1 WHERE Id=" + std::to_string(id);
    };
    for (Connection* session : {&first, &second}) MustExecute(*session, begin);
    MustExecute(first, update(1));
    MustExecute(second, update(2));
    // Each asks for the other's row; the one the database ends rolls back at once, so that the
    // other goes on.
    std::optional<Error> failed[2];
    const auto ask = [&](Connection& session, int id, std::optional<Error>& failure) {
      int64_t affected = 0;
      if (SUCCEEDED(session.Execute(update(id), {}, &affected, nullptr))) return;
      failure = session.LastError();
      MustExecute(session, rollback);
    };
    std::thread other([&] { ask(first, 2, failed[0]); });
    ask(second, 1, failed[1]);
    other.join();
    for (Connection* session : {&first, &second}) MustExecute(*session, rollback);
    if (failed[0].has_value() == failed[1].has_value()) throw std::runtime_error("no one deadlock");
    return failed[0] ? *failed[0] : *failed[1];
  }

 private:
  testing::Credentials m_credentials;
  std::vector<std::unique_ptr<Connection>> m_sessions;

 public:
  const std::string table;
};

struct Condition {
  const char* name;
  Dialect dialect;
  std::function<Error(Scene&)> drive;
  Blame blame;
  bool outcomeUnknown;
};

// sql with {t} replaced by `name` (the scene's table, a session's id).
std::string With(const std::string& name, std::string sql) {
  for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, name);
  return sql;
}

// A second session's id, for an administrator's end of it.
std::string SessionId(Connection& session) {
  const bool pg = session.GetDialect() == Dialect::PostgreSQL;
  return std::to_string(Scene::Number(
      session, pg ? "SELECT pg_backend_pid() AS Id" : "SELECT CONNECTION_ID() AS Id"));
}
std::string PgSessions(const std::string& id) {
  return "SELECT COUNT(*) AS N FROM pg_stat_activity WHERE pid=" + id;
}
std::string MariaDBSessions(const std::string& id) {
  return "SELECT COUNT(*) AS N FROM information_schema.PROCESSLIST WHERE ID=" + id;
}

// A session the server ends while it is idle (a time-out set on it), and the failure of its
// next statement.
Error EndedWhileIdle(Scene& scene, const std::vector<std::string>& setup) {
  Connection& victim = scene.Open();
  const std::string id = SessionId(victim);
  for (const std::string& sql : setup) MustExecute(victim, sql);
  Connection& observer = scene.Open();
  Scene::WaitUntilEnded(
      observer, victim.GetDialect() == Dialect::PostgreSQL ? PgSessions(id) : MariaDBSessions(id));
  return Scene::Fail(victim, "SELECT 1 AS One");
}

// An administrator ends a session: its next statement fails.
Error EndedByAnAdministrator(Scene& scene, const std::string& end) {
  Connection& victim = scene.Open();
  const std::string id = SessionId(victim);
  Connection& administrator = scene.Open();
  MustExecute(administrator, With(id, end));
  Scene::WaitUntilEnded(administrator, victim.GetDialect() == Dialect::PostgreSQL
                                           ? PgSessions(id)
                                           : MariaDBSessions(id));
  return Scene::Fail(victim, "SELECT 1 AS One");
}

// A session holds the table's rows (and the gap above them) while another writes there.
Error LockWait(Scene& scene, const std::string& begin, const std::string& waitFor) {
  Connection& holder = scene.Open();
  MustExecute(holder, "INSERT INTO " + scene.table + " (Id, V) VALUES (1, 0)");
  MustExecute(holder, begin);
  MustExecute(holder, "SELECT Id FROM " + scene.table + " FOR UPDATE");
  Connection& writer = scene.Open();
  MustExecute(writer, waitFor);
  Error error = Scene::Fail(writer, "UPDATE " + scene.table + " SET V=2 WHERE Id=1");
  MustExecute(holder, "ROLLBACK");
  return error;
}

Error Statements(Scene& scene, const std::vector<std::string>& setup, const std::string& fails) {
  Connection& session = scene.Open();
  for (const std::string& sql : setup) MustExecute(session, sql);
  return Scene::Fail(session, fails);
}

std::function<Error(Scene&)> Run(std::vector<std::string> setup, std::string fails) {
  return [setup, fails](Scene& scene) {
    std::vector<std::string> statements;
    for (const std::string& sql : setup) statements.push_back(With(scene.table, sql));
    return Statements(scene, statements, With(scene.table, fails));
  };
}

constexpr Blame kRow = Blame::kRow;
constexpr Blame kDatabase = Blame::kDatabase;
constexpr Blame kUnknown = Blame::kUnknown;

const Condition kConditions[] = {
    // SQLite (its driver gives HY000 and the result code).
    {"SQLiteWriteLockHeldElsewhere", Dialect::SQLite,
     [](Scene& scene) {
       // On a database file of the test's own, attached to both sessions: the shared one is
       // never locked. The writer gives up after the data source's busy time-out (the driver
       // sets it again at each statement, over a PRAGMA).
       const std::string file = "/tmp/" + scene.table + ".db";
       std::remove(file.c_str());
       const std::string attach = "ATTACH DATABASE '" + file + "' AS own";
       Connection& holder = scene.Open();
       MustExecute(holder, attach);
       MustExecute(holder, "CREATE TABLE own.t (Id int)");
       MustExecute(holder, "BEGIN");
       MustExecute(holder, "INSERT INTO own.t (Id) VALUES (1)");
       Error error = Statements(scene, {attach}, "INSERT INTO own.t (Id) VALUES (2)");
       MustExecute(holder, "ROLLBACK");
       std::remove(file.c_str());
       return error;
     },
     kDatabase, false},
    {"SQLiteReadOnly", Dialect::SQLite,
     Run({"PRAGMA query_only=1"}, "INSERT INTO {t} (Id, V) VALUES (1, 0)"), kDatabase, false},
    {"SQLiteFull", Dialect::SQLite,
     Run({"PRAGMA max_page_count=1"},
         "INSERT INTO {t} (Id, V) VALUES (1, 0), (2, zeroblob(1000000))"),
     kDatabase, false},
    {"SQLiteConstraint", Dialect::SQLite,
     Run({"INSERT INTO {t} (Id, V) VALUES (1, 0)"}, "INSERT INTO {t} (Id, V) VALUES (1, 0)"), kRow,
     false},
    {"SQLiteTriggerRuntimeError", Dialect::SQLite,
     Run({"CREATE TRIGGER {t}_refuses BEFORE INSERT ON {t} BEGIN SELECT "
          "abs(-9223372036854775808); END"},
         "INSERT INTO {t} (Id, V) VALUES (1, 0)"),
     kUnknown, false},

    // PostgreSQL (the server's SQLSTATE).
    {"PostgreSQLLockTimeout", Dialect::PostgreSQL,
     [](Scene& scene) { return LockWait(scene, "BEGIN", "SET lock_timeout='100ms'"); }, kDatabase,
     false},
    {"PostgreSQLDeadlock", Dialect::PostgreSQL,
     [](Scene& scene) { return scene.Deadlock("BEGIN", "ROLLBACK"); }, kDatabase, false},
    {"PostgreSQLStatementTimeout", Dialect::PostgreSQL,
     Run({"SET statement_timeout='100ms'"}, "SELECT pg_sleep(60)"), kDatabase, true},
    {"PostgreSQLTerminatedByAnAdministrator", Dialect::PostgreSQL,
     [](Scene& scene) { return EndedByAnAdministrator(scene, "SELECT pg_terminate_backend({t})"); },
     kDatabase, true},
    {"PostgreSQLIdleInTransactionTimeout", Dialect::PostgreSQL,
     [](Scene& scene) {
       return EndedWhileIdle(scene, {"SET idle_in_transaction_session_timeout='100ms'", "BEGIN"});
     },
     kDatabase, false},
    {"PostgreSQLIdleSessionTimeout", Dialect::PostgreSQL,
     [](Scene& scene) { return EndedWhileIdle(scene, {"SET idle_session_timeout='100ms'"}); },
     kDatabase, false},
    {"PostgreSQLReadOnlyTransaction", Dialect::PostgreSQL,
     Run({"SET default_transaction_read_only=on"}, "INSERT INTO {t} (Id, V) VALUES (1, 0)"),
     kDatabase, false},
    {"PostgreSQLValueTooLong", Dialect::PostgreSQL,
     Run({},
         "INSERT INTO {t} (Id, T) VALUES (1, "
         "'12345678901')"),
     kRow, false},
    {"PostgreSQLConstraint", Dialect::PostgreSQL,
     Run({"INSERT INTO {t} (Id, V) VALUES (1, 0)"}, "INSERT INTO {t} (Id, V) VALUES (1, 0)"), kRow,
     false},
    {"PostgreSQLRaise", Dialect::PostgreSQL,
     Run({}, "DO $$ BEGIN RAISE EXCEPTION 'refused'; END $$"), kUnknown, false},
    // An index row too large is the values' (54000, a program limit).
    {"PostgreSQLIndexRowTooLarge", Dialect::PostgreSQL,
     Run({"CREATE INDEX {t}_long ON {t} (Wide)"},
         "INSERT INTO {t} (Id, Wide) SELECT 1, string_agg(md5(random()::text), '') FROM "
         "generate_series(1, 400)"),
     kUnknown, false},

    // MariaDB (the server's SQLSTATE where its reference gives one, else HY000 and its number).
    {"MariaDBLockWaitTimeout", Dialect::MySQL,
     [](Scene& scene) {
       return LockWait(scene, "START TRANSACTION", "SET SESSION innodb_lock_wait_timeout=1");
     },
     kDatabase, false},
    {"MariaDBDeadlock", Dialect::MySQL,
     [](Scene& scene) { return scene.Deadlock("START TRANSACTION", "ROLLBACK"); }, kDatabase,
     false},
    {"MariaDBStatementTimeout", Dialect::MySQL,
     Run({"SET SESSION max_statement_time=0.1"}, "SELECT SLEEP(60)"), kDatabase, false},
    {"MariaDBKilledByAnAdministrator", Dialect::MySQL,
     [](Scene& scene) { return EndedByAnAdministrator(scene, "KILL {t}"); }, kDatabase, true},
    {"MariaDBIdleSessionTimeout", Dialect::MySQL,
     [](Scene& scene) { return EndedWhileIdle(scene, {"SET SESSION wait_timeout=1"}); }, kDatabase,
     true},
    {"MariaDBIdleTransactionTimeout", Dialect::MySQL,
     [](Scene& scene) {
       return EndedWhileIdle(scene,
                             {"SET SESSION idle_transaction_timeout=1", "START TRANSACTION"});
     },
     kDatabase, true},
    {"MariaDBReadOnlyTransaction", Dialect::MySQL,
     Run({"SET SESSION TRANSACTION READ ONLY", "START TRANSACTION"},
         "INSERT INTO {t} (Id, V) VALUES (1, 0)"),
     kDatabase, false},
    {"MariaDBTableFull", Dialect::MySQL,
     Run({"SET SESSION max_heap_table_size=16384",
          "CREATE TEMPORARY TABLE {t}_heap (Id int, Padding char(200)) ENGINE=MEMORY"},
         "INSERT INTO {t}_heap SELECT seq, 'x' FROM seq_1_to_1000"),
     kDatabase, false},
    {"MariaDBValueTooLong", Dialect::MySQL,
     Run({},
         "INSERT INTO {t} (Id, T) VALUES (1, "
         "'12345678901')"),
     kRow, false},
    {"MariaDBValueNotOfItsSet", Dialect::MySQL,
     Run({}, "INSERT INTO {t} (Id, Choice) VALUES (1, 'c')"), kRow, false},
    {"MariaDBConstraint", Dialect::MySQL,
     Run({"INSERT INTO {t} (Id, V) VALUES (1, 0)"}, "INSERT INTO {t} (Id, V) VALUES (1, 0)"), kRow,
     false},
    {"MariaDBSignal", Dialect::MySQL,
     Run({"CREATE TRIGGER {t}_refuses BEFORE INSERT ON {t} FOR EACH ROW SIGNAL SQLSTATE '45000' "
          "SET MESSAGE_TEXT='refused'"},
         "INSERT INTO {t} (Id, V) VALUES (1, 0)"),
     kUnknown, false},
};

void PrintTo(const Condition& condition, std::ostream* os) { *os << condition.name; }

class DatabaseCodes : public ::testing::TestWithParam<Condition> {};

TEST_P(DatabaseCodes, SayWhoseTheFailureIs) {
  const Condition& condition = GetParam();
  const testing::Peer* peer = nullptr;
  for (const testing::Peer& each : testing::kPeers) {
    if (each.dialect == condition.dialect) peer = &each;
  }
  ASSERT_NE(peer, nullptr);
  Scene scene(*peer);
  {
    Connection& setup = scene.Open();
    MustExecute(setup, "CREATE TABLE " + scene.table + " (Id int NOT NULL PRIMARY KEY, V int, T " +
                           "varchar(10), Wide text" +
                           (condition.dialect == Dialect::MySQL ? ", Choice enum('a', 'b')" : "") +
                           ")");
  }
  const Error error = condition.drive(scene);
  SCOPED_TRACE(error.sqlState + " " + std::to_string(error.nativeError) + " " + error.description);
  EXPECT_EQ(BlameOf(error.Codes()), condition.blame);
  EXPECT_EQ(error.outcomeUnknown, condition.outcomeUnknown);
}

INSTANTIATE_TEST_SUITE_P(Conditions, DatabaseCodes, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::db
