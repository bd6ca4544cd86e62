/*
 * Runs the same checks of the connection against each database in kPeers, so that differences
 * between drivers show up as failures of one instance. SetUp opens a fresh connection for each
 * test, and the test bodies send SQL through two helpers: one hands back rows, the other the count
 * of rows affected. Both report a failed statement without ending the test. Tests that need a
 * table ask for a unique name and create it first. Where a peer cannot show a behaviour, the test
 * skips or returns early.
 */
#include "platform/db/Connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/db/testing/DbPeers.h"

namespace platform::db {
namespace {

using testing::kPeers;
using testing::MustExecute;
using testing::Peer;

class ConnectionOnPeer : public ::testing::TestWithParam<Peer> {
 protected:
  // The fatal assertion matters here: when it fails, the framework does not run the test body, so
  // no test goes on with a closed connection.
  void SetUp() override {
    m_credentials = testing::PeerCredentials(GetParam());
    ASSERT_EQ(m_connection.Open(m_credentials.dsn, m_credentials.user, m_credentials.password),
              S_OK)
        << m_connection.LastError().description;
  }
  // Returns null when the statement failed, because Execute resets the pointer first, or when it
  // returned no columns. A query that matches no row still gives a recordset, one that is at its
  // end.
  std::unique_ptr<Recordset> Query(std::string_view sql, const Params& params = {}) {
    std::unique_ptr<Recordset> rs;
    int64_t affected = 0;
    EXPECT_EQ(m_connection.Execute(sql, params, &affected, &rs), S_OK)
        << m_connection.LastError().description;
    return rs;
  }
  // Execute writes -1 or a row count, so a result of -2 means that it failed before it set the
  // count.
  int64_t Change(std::string_view sql, const Params& params = {}) {
    int64_t affected = -2;
    EXPECT_EQ(m_connection.Execute(sql, params, &affected, nullptr), S_OK)
        << m_connection.LastError().description;
    return affected;
  }

  // Kept after SetUp so that a test can open the same source again, from this connection or from a
  // second one.
  testing::Credentials m_credentials;
  Connection m_connection;
};

TEST_P(ConnectionOnPeer, ReadsTheDialectFromTheDriver) {
  EXPECT_TRUE(m_connection.IsOpen());
  EXPECT_EQ(m_connection.GetDialect(), GetParam().dialect) << m_connection.DbmsName();
  // Open refuses before it touches the handle, so the first connection stays usable and the Close
  // below still has something to close.
  EXPECT_EQ(m_connection.Open(m_credentials.dsn, m_credentials.user, m_credentials.password),
            E_UNEXPECTED);
  m_connection.Close();
  EXPECT_FALSE(m_connection.IsOpen());
  EXPECT_EQ(m_connection.Execute("SELECT 1", {}, nullptr, nullptr), E_FAIL);
}

TEST_P(ConnectionOnPeer, StoresTextsUnchanged) {
  const std::string table = testing::UniqueTableName("texts");
  MustExecute(m_connection, "CREATE TABLE " + table + " (Id int NOT NULL, Data varchar(8000))");
  // Each text aims at one hazard: quotes, backslashes that some dialects treat as escapes,
  // characters outside ASCII (the emoji takes two UTF-16 units), SQL inside a value, and the empty
  // text. The last has 5001 UTF-16 units, above the 4000 where BindParams changes to the long
  // type, and too long for the first piece in ReadText, so it is read in several.
  const std::string texts[] = {
      "It's a \"quoted\" text",
      R"(back\slash \\ and \' and \n)",
      "Grüße, naïve café, Ελληνικά, 中文, 😀 emoji",
      "'; DROP TABLE " + table + "; --",
      "",
      std::string(5000, 'x') + "ü",
  };
  int id = 0;
  for (const std::string& text : texts) {
    EXPECT_EQ(Change("INSERT INTO " + table + " (Id, Data) VALUES (?, ?)", {++id, text}), 1);
  }
  id = 0;
  for (const std::string& text : texts) {
    auto rs = Query("SELECT Data AS StoredData FROM " + table + " WHERE Id=?", {++id});
    ASSERT_TRUE(rs && !rs->IsEOF());
    // PostgreSQL folds an unquoted alias to lower case, so fields must be found whatever the case
    // of the name asked for.
    ASSERT_NE(rs->Field("storeddata"), nullptr);
    EXPECT_EQ(rs->Field("STOREDDATA")->ToText(), text) << "row " << id;
  }
  // The text is found again when compared as a bound parameter.
  auto rs = Query("SELECT COUNT(*) AS N FROM " + table + " WHERE Data=?", {texts[2]});
  EXPECT_EQ(rs->Field("N")->ToInteger(), 1);
}

TEST_P(ConnectionOnPeer, CountsRowsAffected) {
  const std::string table = testing::UniqueTableName("counts");
  MustExecute(m_connection, "CREATE TABLE " + table + " (Id int NOT NULL, Status int)");
  for (int i = 1; i <= 3; ++i) {
    Change("INSERT INTO " + table + " (Id, Status) VALUES (?, ?)", {i, 0});
  }
  EXPECT_EQ(Change("UPDATE " + table + " SET Status=1 WHERE Id=? AND Status=0", {2}), 1);
  // The row now has Status 1, so the condition matches nothing. The answer must be 0 whether the
  // driver reports SQL_NO_DATA or a count of zero.
  EXPECT_EQ(Change("UPDATE " + table + " SET Status=1 WHERE Id=? AND Status=0", {2}), 0);
  // A row whose value does not change still counts as affected (matched), as callers expect.
  EXPECT_EQ(Change("UPDATE " + table + " SET Status=1 WHERE Id=?", {2}), 1);
  EXPECT_EQ(Change("UPDATE " + table + " SET Status=?", {Value(int64_t{5})}), 3);
  EXPECT_EQ(Change("DELETE FROM " + table + " WHERE Id<?", {3}), 2);
  auto rs = Query("SELECT MAX(Id) AS MaxId, MIN(Status) AS MinStatus FROM " + table);
  EXPECT_EQ(rs->Field("MaxId")->ToInteger(), 3);
  EXPECT_EQ(rs->Field("minstatus")->ToInteger(), 5);
  Change("DELETE FROM " + table);
  // An aggregate over an empty table still returns one row, whose value is NULL.
  rs = Query("SELECT MAX(Id) AS MaxId FROM " + table);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_TRUE(rs->Field("MaxId")->IsNull());
}

TEST_P(ConnectionOnPeer, StatementErrorsCarryTheDriverText) {
  const std::string table = testing::UniqueTableName("errors");
  MustExecute(m_connection, "CREATE TABLE " + table + " (Id int NOT NULL PRIMARY KEY)");
  EXPECT_EQ(Change("INSERT INTO " + table + " (Id) VALUES (?)", {1}), 1);
  int64_t affected = 0;
  EXPECT_EQ(
      m_connection.Execute("INSERT INTO " + table + " (Id) VALUES (?)", {1}, &affected, nullptr),
      E_FAIL);
  // This refers to the connection's own error record, which the next Execute overwrites, so these
  // checks must come before the bad statement below.
  const Error& error = m_connection.LastError();
  EXPECT_FALSE(error.description.empty());
  EXPECT_FALSE(error.sqlState.empty());
  EXPECT_FALSE(error.outcomeUnknown);
  EXPECT_EQ(m_connection.Execute("SELEKT nonsense", {}, &affected, nullptr), E_FAIL);
  EXPECT_FALSE(m_connection.LastError().description.empty());
}

// Statements kept prepared run again with new values as a statement prepared anew would: texts
// of every length, rows affected, a failure, more statements than are kept, and a table made
// again with other columns under a kept SELECT *.
TEST_P(ConnectionOnPeer, KeptStatementsRunAgainWithNewValues) {
  // On SQLite nothing is kept, so the same expectations there cover statements prepared anew each
  // time.
  m_connection.KeepStatementsPrepared(true);
  const std::string table = testing::UniqueTableName("kept");
  MustExecute(m_connection,
              "CREATE TABLE " + table + " (Id int NOT NULL PRIMARY KEY, Data varchar(8000))");
  const std::string insert = "INSERT INTO " + table + " (Id, Data) VALUES (?, ?)";
  // The order makes the lengths grow and shrink between runs of one kept INSERT, so a size or type
  // left over from the previous binding would show.
  const std::string texts[] = {"short", "", std::string(5000, 'x') + "ü", "Grüße, 中文"};
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(Change(insert, {id, texts[id - 1]}), 1);
  int64_t affected = 0;
  // Id 1 exists, so the run fails and Execute drops the kept statement. The next insert has to
  // prepare it again.
  EXPECT_EQ(m_connection.Execute(insert, {1, "again"}, &affected, nullptr), E_FAIL);
  EXPECT_EQ(Change(insert, {5, "after the failure"}), 1);
  for (int id = 1; id <= 4; ++id) {
    auto rs = Query("SELECT Data AS Stored FROM " + table + " WHERE Id=?", {id});
    ASSERT_TRUE(rs && !rs->IsEOF());
    EXPECT_EQ(rs->Field("Stored")->ToText(), texts[id - 1]) << "row " << id;
  }
  const std::string update = "UPDATE " + table + " SET Data=? WHERE Id>?";
  EXPECT_EQ(Change(update, {"same", 2}), 3);
  EXPECT_EQ(Change(update, {"same", 2}), 3);  // matched, unchanged
  EXPECT_EQ(Change("DELETE FROM " + table + " WHERE Id=?", {9}), 0);
  // The bound is part of the text, so each pass is a different statement, and the parameter makes
  // it one that PostgreSQL keeps. Five rows exist: above 2 leaves 3, and from 5 on none.
  for (int above = 0; above < 20; ++above) {
    auto rs = Query("SELECT COUNT(*) AS N FROM " + table + " WHERE Id>" + std::to_string(above) +
                        " AND Data<>?",
                    {"none"});
    EXPECT_EQ(rs->Field("N")->ToInteger(), std::max(0, 5 - above)) << above;
  }

  // The table made again with its columns in another order and one more.
  const std::string remade = testing::UniqueTableName("remade");
  MustExecute(m_connection, "CREATE TABLE " + remade + " (Id int NOT NULL, Note varchar(20))");
  MustExecute(m_connection, "INSERT INTO " + remade + " (Id, Note) VALUES (1, 'old')");
  const std::string all = "SELECT * FROM " + remade + " WHERE Id=?";
  const std::string named = "SELECT Id, Note FROM " + remade + " WHERE Id=?";
  // Both queries run before the drop so that statements prepared against the old table can be
  // kept.
  EXPECT_FALSE(Query(all, {1})->HasField("Extra"));
  EXPECT_EQ(Query(named, {1})->Field("Note")->ToText(), "old");
  MustExecute(m_connection, "DROP TABLE " + remade);
  MustExecute(m_connection,
              "CREATE TABLE " + remade + " (Extra int, Note varchar(20), Id int NOT NULL)");
  // Read by the old column order, Id would come out as 5 instead of 1.
  MustExecute(m_connection, "INSERT INTO " + remade + " (Extra, Note, Id) VALUES (5, 'new', 1)");
  for (const std::string& sql : {all, named}) {
    // On PostgreSQL the kept SELECT * is refused with 0A000. Execute then drops it and calls
    // itself again, so the caller sees only success.
    auto rs = Query(sql, {1});
    ASSERT_TRUE(rs && !rs->IsEOF()) << sql;
    EXPECT_EQ(rs->Field("Id")->ToInteger(), 1) << sql;
    EXPECT_EQ(rs->Field("Note")->ToText(), "new") << sql;
    EXPECT_EQ(rs->HasField("Extra"), sql == all) << sql;
  }
}

TEST_P(ConnectionOnPeer, ConnectFailuresCarryTheDriverText) {
  Connection other;
  EXPECT_EQ(other.Open("VelumoNoSuchSource", "u", "p"), E_FAIL);
  EXPECT_NE(other.LastError().description.find("Data source name not found"), std::string::npos)
      << other.LastError().description;
  EXPECT_FALSE(other.IsOpen());
  if (GetParam().dialect == Dialect::SQLite) return;  // SQLite has no users
  // Only failure is required: SQLSTATE 28000 gives E_ACCESSDENIED, while a general connection
  // state gives E_FAIL. The failed Open above freed its handle, so the same object can be tried
  // again.
  EXPECT_TRUE(FAILED(other.Open(m_credentials.dsn, m_credentials.user, "wrong password")));
  const std::string expected = GetParam().dialect == Dialect::PostgreSQL
                                   ? "password authentication failed"
                                   : "Access denied";
  EXPECT_NE(other.LastError().description.find(expected), std::string::npos)
      << other.LastError().description;
  EXPECT_FALSE(other.IsOpen());
}

// A connection that the server drops fails its next statement with the outcome unknown.
TEST_P(ConnectionOnPeer, DroppedConnectionLeavesTheOutcomeUnknown) {
  if (GetParam().dialect == Dialect::SQLite) GTEST_SKIP() << "an embedded database has no link";
  const bool pg = GetParam().dialect == Dialect::PostgreSQL;
  auto rs = Query(pg ? "SELECT pg_backend_pid() AS Id" : "SELECT CONNECTION_ID() AS Id");
  const int64_t session = *rs->Field("Id")->ToInteger();
  // A second connection ends the session from outside, so the one under test learns of it only
  // through its next statement.
  Connection killer;
  ASSERT_EQ(killer.Open(m_credentials.dsn, m_credentials.user, m_credentials.password), S_OK);
  if (pg) {
    MustExecute(killer, "SELECT pg_terminate_backend(?)", {Value(session)});
  } else {
    // The MariaDB user may end its own sessions.
    MustExecute(killer, "KILL " + std::to_string(session));
  }
  int64_t affected = 0;
  HRESULT hr = S_OK;
  // The server closes the session asynchronously; the next statements find it gone.
  for (int i = 0; i < 500 && SUCCEEDED(hr); ++i) {
    hr = m_connection.Execute("SELECT 1", {}, &affected, nullptr);
    if (SUCCEEDED(hr)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(FAILED(hr));
  EXPECT_TRUE(m_connection.LastError().outcomeUnknown)
      << m_connection.LastError().sqlState << " " << m_connection.LastError().description;
}

TEST_P(ConnectionOnPeer, StatementOverItsCommandTimeoutFails) {
  // The SQLite driver waits by its busy time-out; the MariaDB driver ignores the attribute.
  if (GetParam().dialect != Dialect::PostgreSQL) GTEST_SKIP() << "no statement time-out";
  m_connection.SetCommandTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  int64_t affected = 0;
  // The sleep is far longer than the limit of 1 second, so only the time-out can end it early.
  // HResultFromOdbc turns the time-out states into this result.
  EXPECT_EQ(m_connection.Execute("SELECT pg_sleep(20)", {}, &affected, nullptr),
            HRESULT_FROM_WIN32(ERROR_TIMEOUT))
      << m_connection.LastError().description;
  EXPECT_TRUE(m_connection.LastError().outcomeUnknown);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the statement really waited, the upper one that it was cut short.
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

// The peer's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, ConnectionOnPeer, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace platform::db
