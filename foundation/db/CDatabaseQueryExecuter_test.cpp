/*
 * Runs the executer against each database peer and checks how often a statement ran, on which
 * connection, and what it left in the table. The executer works through the dispensor's
 * connection, while a second connection prepares tables and counts rows independently of it. The
 * attempt hook records or disturbs single attempts, and a temporary table marks a connection so
 * that a reopening becomes visible. Lost replies are simulated by throwing from the hook; dropped
 * links are made by ending the session on the server.
 */
#include "foundation/db/CDatabaseQueryExecuter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/db/DBFields.h"
#include "foundation/db/SQLDialect.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/db/testing/DbPeers.h"

namespace {

using platform::com::ComError;
using platform::db::Connection;
using platform::db::Dialect;
using platform::db::Params;
using platform::db::Value;
using platform::db::testing::kPeers;
using platform::db::testing::MustExecute;
using platform::db::testing::Peer;
using Rule = CDatabaseQueryExecuter::RepeatRule;

// m_dispensor belongs to the code under test, m_admin to the test itself, so closing or killing
// the first does not affect the second. SetUp only hands parameters to the dispensor; its
// connection opens at the first GetConnection. The table name is unique, and each test that needs
// the table creates it with its own columns.
class ExecuterOnPeer : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_credentials = platform::db::testing::PeerCredentials(GetParam());
    m_dispensor.SetConnectionParameters(m_credentials.dsn, m_credentials.user,
                                        m_credentials.password);
    ASSERT_EQ(m_admin.Open(m_credentials.dsn, m_credentials.user, m_credentials.password), S_OK)
        << m_admin.LastError().description;
    m_table = platform::db::testing::UniqueTableName("exec");
  }

  // Rows of m_table, read on the test's own connection.
  int64_t CountRows(const std::string& where = "1=1", const Params& params = {}) {
    std::unique_ptr<platform::db::Recordset> rs;
    int64_t affected = 0;
    EXPECT_EQ(m_admin.Execute("SELECT COUNT(*) AS N FROM " + m_table + " WHERE " + where, params,
                              &affected, &rs),
              S_OK)
        << m_admin.LastError().description;
    // -1 stands for a missing result or a null count and cannot be mistaken for a number of rows.
    return rs ? rs->Field("N")->ToInteger().value_or(-1) : -1;
  }

  // Whether the dispensor's current connection is the one on which the marker was made
  // (temporary tables live and die with their connection).
  bool OnMarkedConnection() {
    // Only success or failure matters: on any other session the temporary table does not exist and
    // the SELECT is refused. Called from the hook, this looks at the connection the attempt has
    // just used.
    std::unique_ptr<platform::db::Recordset> rs;
    int64_t affected = 0;
    return SUCCEEDED(m_dispensor.GetConnection()->Execute("SELECT COUNT(*) AS N FROM " + m_marker,
                                                          {}, &affected, &rs));
  }
  void MarkConnection() {
    m_marker = platform::db::testing::UniqueTableName("mark");
    // This opens the dispensor's connection if needed, so it must come before the statement whose
    // attempts are to be told apart.
    MustExecute(*m_dispensor.GetConnection(), "CREATE TEMPORARY TABLE " + m_marker + " (x int)");
  }

  platform::db::testing::Credentials m_credentials;
  CDBConnectionDispensor m_dispensor;
  Connection m_admin;
  std::string m_table;
  std::string m_marker;
};

TEST_P(ExecuterOnPeer, ConnectFailureCarriesTheDriverTextAndIsNotRetried) {
  struct Case {
    const char* name;
    std::string dsn;
    std::string password;
    std::string text;
  };
  std::vector<Case> cases = {
      {"UnknownSource", "VelumoNoSuchSource", "x", "Data source name not found"}};
  // The wrong password is tried only on the two server databases, each with its own wording of the
  // refusal.
  if (GetParam().dialect == Dialect::PostgreSQL) {
    cases.push_back(
        {"WrongPassword", m_credentials.dsn, "wrong", "password authentication failed"});
  } else if (GetParam().dialect == Dialect::MySQL) {
    cases.push_back({"WrongPassword", m_credentials.dsn, "wrong", "Access denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(c.dsn, m_credentials.user, c.password);
    // The hook runs once for each execution, so this counter tells a failure to open from a
    // failure of the statement.
    int executions = 0;
    CDatabaseQueryExecuter executer(&dispensor, [&](int) { ++executions; });
    RecordsetPtr rs;
    int32_t affected = 0;
    try {
      executer.ExecuteSQL(rs, "SELECT 1 AS One", {}, affected, CDatabaseQueryExecuter::kQuery, -1,
                          10);
      ADD_FAILURE() << "opened";
    } catch (const CDatabase_com_error& e) {
      EXPECT_TRUE(FAILED(e.Error()));
      EXPECT_NE(e.Description().find(c.text), std::string::npos) << e.Description();
    }
    // Ten attempts were allowed, yet none was used: the first opening takes place before the loop.
    EXPECT_EQ(executions, 0);
  }
}

TEST_P(ExecuterOnPeer, WrongCountRunsEveryAttemptTheLastOnANewConnection) {
  MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int NOT NULL, N int NOT NULL)");
  MustExecute(m_admin, "INSERT INTO " + m_table + " (Id, N) VALUES (1, 0)");
  MarkConnection();
  std::vector<bool> marked;
  // Each attempt adds one entry, so the vector holds both the number of attempts and the
  // connection each one ran on.
  CDatabaseQueryExecuter executer(&m_dispensor,
                                  [&](int) { marked.push_back(OnMarkedConnection()); });
  RecordsetPtr rs;
  int32_t affected = -7;
  // Each run changes one row where two are expected: all ten attempts run.
  const std::string bump = "UPDATE " + m_table + " SET N=N+1 WHERE Id=?";
  try {
    executer.ExecuteSQL(rs, bump, {1}, affected, CDatabaseQueryExecuter::kNoRecords, 2, 10);
    ADD_FAILURE() << "count accepted";
  } catch (const CDatabase_com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.Description(), "Query '" + bump + "' affected 1 rows, expected 2 rows");
  }
  // N started at 0 and each of the ten runs added 1, so exactly one row has N=10. The runs really
  // reached the table and were not merely counted by the hook.
  EXPECT_EQ(CountRows("N=?", {10}), 1);
  // Attempts 1 to 9 find the marker; attempt 10 runs after the close and reopening, where the
  // temporary table is gone.
  EXPECT_EQ(marked,
            (std::vector<bool>{true, true, true, true, true, true, true, true, true, false}));

  // An UPDATE expected to change one row that changes none.
  const std::string none = "UPDATE " + m_table + " SET N=0 WHERE Id=?";
  try {
    // No row has Id 99, so every attempt affects 0 rows and the last one reports the mismatch.
    executer.ExecuteSQL(rs, none, {99}, affected, CDatabaseQueryExecuter::kNoRecords, 1, 10);
    ADD_FAILURE() << "count accepted";
  } catch (const CDatabase_com_error& e) {
    EXPECT_EQ(e.Description(), "Query '" + none + "' affected 0 rows, expected 1 rows");
  }
}

TEST_P(ExecuterOnPeer, SingleAttemptRunsOnANewConnectionAndZeroAttemptsRunNothing) {
  MarkConnection();
  std::vector<bool> marked;
  CDatabaseQueryExecuter executer(&m_dispensor,
                                  [&](int) { marked.push_back(OnMarkedConnection()); });
  RecordsetPtr rs;
  int32_t affected = 0;
  executer.ExecuteSQL(rs, "SELECT 5 AS Five", {}, affected, CDatabaseQueryExecuter::kQuery, -1, 1);
  // With one attempt the first is also the last, so the marked connection is closed before the
  // statement runs.
  EXPECT_EQ(marked, std::vector<bool>{false});
  // The column is named Five and asked for as "five": field names are matched without regard to
  // case.
  EXPECT_EQ(GetFieldLong(rs, "five"), 5);

  marked.clear();
  executer.ExecuteSQL(rs, "SELECT 5 AS Five", {}, affected, CDatabaseQueryExecuter::kQuery, -1, 0);
  EXPECT_TRUE(marked.empty());
  // rs still held the row of the previous statement, so null shows that zero attempts clear the
  // recordset rather than leave it alone.
  EXPECT_EQ(rs, nullptr);
}

TEST_P(ExecuterOnPeer, AnyCountIsAcceptedAndRowsAreRead) {
  MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int NOT NULL, Data varchar(100))");
  CDatabaseQueryExecuter executer(&m_dispensor);
  RecordsetPtr rs;
  int32_t affected = 0;
  // The three rows hold an empty text, a null and an ordinary text, which the reads below tell
  // apart.
  executer.ExecuteSQL(rs, "INSERT INTO " + m_table + " (Id, Data) VALUES (?, ?), (?, ?), (?, ?)",
                      {1, SQLTextValue(""), 2, Value(), 3, SQLTextValue("c")}, affected,
                      CDatabaseQueryExecuter::kNoRecords, -1, 10);
  EXPECT_EQ(affected, 3);
  EXPECT_EQ(rs, nullptr);
  executer.ExecuteSQL(rs, "SELECT MAX(Id) AS MaxId, COUNT(*) AS QueueSize FROM " + m_table, {},
                      affected, CDatabaseQueryExecuter::kQuery, -1, 10);
  EXPECT_EQ(GetFieldLong(rs, "MaxId"), 3);
  EXPECT_EQ(GetFieldLong(rs, "QUEUESIZE"), 3);
  executer.ExecuteSQL(rs, "SELECT Data FROM " + m_table + " ORDER BY Id", {}, affected,
                      CDatabaseQueryExecuter::kQuery, -1, 10);
  EXPECT_EQ(GetFieldString(rs, "Data"), " ");  // an empty text is stored as one blank
  rs->MoveNext();
  // The second row holds the null: the null-safe reader turns it into an empty text, the strict
  // one on the next line throws.
  EXPECT_EQ(GetFieldStringNullSafe(rs, "Data"), "");
  EXPECT_THROW(GetFieldString(rs, "Data"), CDatabase_com_error);
  // The first step reaches the third row, the second goes past the end, where there is no current
  // record to read.
  rs->MoveNext();
  rs->MoveNext();
  try {
    GetFieldString(rs, "Data");
    ADD_FAILURE() << "read past the end";
  } catch (const CDatabase_com_error& e) {
    EXPECT_EQ(e.Error(), adErrNoCurrentRecord);
  }
}

TEST_P(ExecuterOnPeer, RefusedStatementIsRunAgain) {
  // The table appears only after the second attempt failed.
  CDatabaseQueryExecuter executer(&m_dispensor, [&](int attempt) {
    // The hook of attempt 2 runs after that attempt was already refused, so attempt 3 is the first
    // to find the table. It is created on m_admin, which leaves the last error of the dispensor's
    // connection untouched.
    if (attempt == 2) MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int NOT NULL)");
  });
  RecordsetPtr rs;
  int32_t affected = 0;
  executer.ExecuteSQL(rs, "INSERT INTO " + m_table + " (Id) VALUES (?)", {7}, affected,
                      CDatabaseQueryExecuter::kNoRecords, 1, 10);
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(CountRows(), 1);
}

// The reply of an INSERT is lost after the row was committed: it must not be inserted twice.
TEST_P(ExecuterOnPeer, InsertWithALostReplyIsCheckedNotRepeated) {
  MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int NOT NULL, Data varchar(100))");
  int executions = 0;
  // The hook throws when the first execution has returned, so the row is already stored. The
  // argument true marks the outcome as unknown, as a lost link would.
  CDatabaseQueryExecuter executer(&m_dispensor, [&](int) {
    if (++executions == 1) {
      throw CDatabase_com_error(ComError(E_FAIL, "Communication link failure"), true);
    }
  });
  const std::string insert = "INSERT INTO " + m_table + " (Id, Data) VALUES (?, ?)";
  RecordsetPtr rs;
  int32_t affected = 0;
  try {
    executer.ExecuteSQL(rs, insert, {1, "a"}, affected, CDatabaseQueryExecuter::kNoRecords, 1, 10);
    ADD_FAILURE() << "an unknown outcome passed as success";
  } catch (const CDatabase_com_error& e) {
    EXPECT_TRUE(e.OutcomeUnknown());
    EXPECT_EQ(e.Description(), "Communication link failure");
  }
  // One execution out of ten allowed: without a rule, an INSERT with an unknown outcome is not run
  // again, and the row count below stays at 1.
  EXPECT_EQ(executions, 1);
  EXPECT_EQ(CountRows("Id=1"), 1);

  // Resetting the counter makes the hook throw once more, at the first execution of the next
  // statement.
  executions = 0;
  affected = 0;
  executer.ExecuteSQL(
      rs, insert, {2, "b"}, affected, CDatabaseQueryExecuter::kNoRecords, 1, 10,
      Rule::CheckFirst("SELECT COUNT(*) FROM " + m_table + " WHERE Id=? AND Data=?", {2, "b"}));
  // The check query does not pass through the hook, so 1 counts the INSERT alone. affected is also
  // 1, but that number comes from the check, as the statement's own count was lost.
  EXPECT_EQ(executions, 1);
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(CountRows("Id=2"), 1);
}

// A connection the server dropped: an INSERT that did not take effect is found missing by its
// check and run again; a query is simply run again; neither is lost or doubled. An INSERT
// without a check is not run again, but the dropped connection goes with its failure: the next
// statement runs on a new one (it failed on the dead session too, at every call).
TEST_P(ExecuterOnPeer, DroppedConnectionIsRecovered) {
  if (GetParam().dialect == Dialect::SQLite) GTEST_SKIP() << "an embedded database has no link";
  MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int NOT NULL, Data varchar(100))");
  const bool pg = GetParam().dialect == Dialect::PostgreSQL;
  // Asks the dispensor's connection for its own session number, then has m_admin end that session.
  // The dispensor is not told, so its next statement meets a dead link. The assertions leave only
  // the lambda, hence the wrapper at each call.
  auto dropDispensorsSession = [&] {
    std::unique_ptr<platform::db::Recordset> rs;
    int64_t affected = 0;
    ASSERT_EQ(m_dispensor.GetConnection()->Execute(
                  pg ? "SELECT pg_backend_pid() AS Id" : "SELECT CONNECTION_ID() AS Id", {},
                  &affected, &rs),
              S_OK);
    const int64_t session = *rs->Field("Id")->ToInteger();
    if (pg) {
      MustExecute(m_admin, "SELECT pg_terminate_backend(?)", {Value(session)});
    } else {
      MustExecute(m_admin, "KILL " + std::to_string(session));
    }
    // The server ends the session asynchronously: wait until it is gone.
    for (int i = 0; i < 1000; ++i) {
      std::unique_ptr<platform::db::Recordset> left;
      ASSERT_EQ(m_admin.Execute(pg ? "SELECT COUNT(*) AS N FROM pg_stat_activity WHERE pid=?"
                                   : "SELECT COUNT(*) AS N FROM information_schema.PROCESSLIST "
                                     "WHERE ID=?",
                                {Value(session)}, &affected, &left),
                S_OK);
      if (left->Field("N")->ToInteger() == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "session " << session << " did not end";
  };
  CDatabaseQueryExecuter executer(&m_dispensor);
  RecordsetPtr rs;
  int32_t affected = 0;
  const std::string insert = "INSERT INTO " + m_table + " (Id, Data) VALUES (?, ?)";

  ASSERT_NO_FATAL_FAILURE(dropDispensorsSession());
  // Ten attempts are allowed, but an INSERT with the default rule fails at the first unknown
  // outcome. The session had ended before the statement was sent, so no row with Id 1 exists.
  EXPECT_THROW(executer.ExecuteSQL(rs, insert, {1, "a"}, affected,
                                   CDatabaseQueryExecuter::kNoRecords, 1, 10),
               CDatabase_com_error);
  EXPECT_EQ(CountRows("Id=1"), 0);
  // The failure above closed the connection, so this call opens a new one and needs no help from
  // the test.
  EXPECT_NO_THROW(executer.ExecuteSQL(rs, insert, {3, "c"}, affected,
                                      CDatabaseQueryExecuter::kNoRecords, 1, 10));
  EXPECT_EQ(CountRows("Id=3"), 1);

  m_dispensor.CloseConnection();
  ASSERT_NO_FATAL_FAILURE(dropDispensorsSession());
  // The first run fails, the check on a new connection counts 0, and the statement runs again.
  // Here affected comes from the second run itself, not from the check as in the lost-reply test.
  executer.ExecuteSQL(
      rs, insert, {2, "b"}, affected, CDatabaseQueryExecuter::kNoRecords, 1, 10,
      Rule::CheckFirst("SELECT COUNT(*) FROM " + m_table + " WHERE Id=? AND Data=?", {2, "b"}));
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(CountRows("Id=2"), 1);

  ASSERT_NO_FATAL_FAILURE(dropDispensorsSession());
  executer.ExecuteSQL(rs, "SELECT COUNT(*) AS N FROM " + m_table, {}, affected,
                      CDatabaseQueryExecuter::kQuery, -1, 10);
  // The rows with Id 3 and Id 2 are there; the one with Id 1 was not stored.
  EXPECT_EQ(GetFieldLong(rs, "N"), 2);
}

// The reply-routing lookup: a stored number matches when its last seven characters equal
// those of the sender's number, whatever the dialect's name for that function.
TEST_P(ExecuterOnPeer, LastCharactersMatchInEveryDialect) {
  MustExecute(m_admin, "CREATE TABLE " + m_table + " (PhoneNumber varchar(50) NOT NULL)");
  MustExecute(m_admin, "INSERT INTO " + m_table + " (PhoneNumber) VALUES (?), (?)",
              {"07700900123", "07700900999"});
  CDatabaseQueryExecuter executer(&m_dispensor);
  // Asking for the dialect opens the connection, and the statement text below depends on it.
  const platform::db::Dialect dialect = m_dispensor.GetConnection()->GetDialect();
  RecordsetPtr rs;
  int32_t affected = 0;
  // The same function is applied to the column and to the bound marker. "+447700900123" and
  // "07700900123" both end in "0900123" and match; "07700900999" ends in "0900999" and does not.
  executer.ExecuteSQL(rs,
                      "SELECT * FROM " + m_table + " WHERE " + SQLRight(dialect, "PhoneNumber", 7) +
                          "=" + SQLRight(dialect, "?", 7),
                      {"+447700900123"}, affected, CDatabaseQueryExecuter::kQuery, -1, 10);
  EXPECT_EQ(GetFieldString(rs, "phonenumber"), "07700900123");
  rs->MoveNext();
  // A second row here would mean that the other number had matched too.
  EXPECT_TRUE(rs->IsEOF());
}

// Each test runs once for every entry of kPeers, with the peer's name as suffix, so a failure
// shows which database it concerns.
INSTANTIATE_TEST_SUITE_P(Peers, ExecuterOnPeer, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
