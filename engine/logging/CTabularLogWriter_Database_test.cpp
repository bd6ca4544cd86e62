// The database message log on the three database peers.

#include "engine/logging/CTabularLogWriter_Database.h"

#include <gtest/gtest.h>

#include "platform/com/ComError.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using ::platform::com::ComError;
using platform::db::testing::kPeers;
using platform::db::testing::MustExecute;
using platform::db::testing::Peer;

// The rows given to AddToLog follow this order, one value per name, so a new field here needs a
// value at the same place in both rows of the first test and a column in SetUp.
const std::vector<std::string> kAllFields = {
    "Id",          "PhoneNumber", "Data",     "Timestamp",  "Transport", "Status", "SentTimestamp",
    "MessageType", "SourceType",  "SourceId", "SourceName", "Bogus"};

// Each test gets its own table on the peer under test. The rows are read back through m_admin, a
// connection separate from the writer's, so the checks see what was really stored in the database.
class DatabaseLog : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_credentials = platform::db::testing::PeerCredentials(GetParam());
    // A fatal failure here ends SetUp and the test body is not run, but TearDown still is.
    ASSERT_EQ(m_admin.Open(m_credentials.dsn, m_credentials.user, m_credentials.password), S_OK)
        << m_admin.LastError().description;
    m_table = platform::db::testing::UniqueTableName("smslog");
    // The columns of the log table as the console creates it, and one the writer may name.
    const std::string longText =
        GetParam().dialect == platform::db::Dialect::MySQL ? "longtext" : "text";
    MustExecute(m_admin, "CREATE TABLE " + m_table + " (Id int, PhoneNumber varchar(50), Data " +
                             longText +
                             ", Timestamp varchar(20), Transport int, Status int,"
                             " SentTimestamp varchar(20), MessageType int, SourceType int,"
                             " SourceId varchar(250), SourceName varchar(250), Bogus varchar(10))");
  }
  void TearDown() override {
    // The result is dropped because the table may not exist, for example when SetUp stopped before
    // creating it.
    int64_t ignored = 0;
    (void)m_admin.Execute("DROP TABLE " + m_table, {}, &ignored, nullptr);
  }
  std::unique_ptr<CTabularLogWriter_Database> Writer(const std::string& table,
                                                     const std::vector<std::string>& fields) {
    auto writer = std::make_unique<CTabularLogWriter_Database>();
    writer->SetFields(fields);
    writer->SetConnection(m_credentials.dsn, m_credentials.user, m_credentials.password, table);
    return writer;
  }
  // A failed SELECT is recorded without ending the test and may leave the pointer null, so callers
  // assert it before use. The order by Id makes the row sequence predictable.
  std::unique_ptr<platform::db::Recordset> Rows() {
    std::unique_ptr<platform::db::Recordset> rs;
    int64_t affected = 0;
    EXPECT_EQ(m_admin.Execute("SELECT * FROM " + m_table + " ORDER BY Id", {}, &affected, &rs),
              S_OK)
        << m_admin.LastError().description;
    return rs;
  }

  platform::db::testing::Credentials m_credentials;
  platform::db::Connection m_admin;
  std::string m_table;
};

// The first row may need the switch of column form and the second must go through without one,
// which shows that the writer keeps the form that worked.
TEST_P(DatabaseLog, RowsAreStoredUnchangedInEitherColumnForm) {
  platform::eventlog::testing::EventLogCapture events;
  auto writer = Writer(m_table, kAllFields);
  // Quotes, backslashes and characters of two to four UTF-8 bytes would come back changed if the
  // value were spliced into the statement or converted on the way.
  const std::string text = "It's \\'quoted\\' \"twice\" – Ünal Ökçe 漢字 😀";
  writer->AddToLog({"41", "447700900123", text, "14/12/26 10:00:00", "3", "2", "14/12/26 10:00:01",
                    "1", "2", "a@example.org", "O'Hara", ""});
  // Bracketed column names work only on SQLite; elsewhere the writer switches once.
  const bool switched = GetParam().dialect != platform::db::Dialect::SQLite;
  EXPECT_EQ(writer->UsesBareColumnNames(), switched);
  if (switched) {
    const auto record = events.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->severity, 6);
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the database's own error text, which follows it, open.
    EXPECT_EQ(record->text.rfind("Function: CTabularLogWriter_Database::AddToLog\nDescription: "
                                 "SMS Message logging failed. Switching to MySQL mode and "
                                 "retrying (Previous Error was COM Exception:",
                                 0),
              0u)
        << record->text;
  }
  writer->AddToLog({"42", "", "", "", "1", "3", "", "2", "0", "", "", ""});
  EXPECT_FALSE(events.Next(100)) << "the writer switched again";

  auto rs = Rows();
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("Id")->ToInteger(), 41);
  EXPECT_EQ(rs->Field("Data")->ToText(), text);
  EXPECT_EQ(rs->Field("Transport")->ToInteger(), 3);
  EXPECT_EQ(rs->Field("SourceName")->ToText(), "O'Hara");
  EXPECT_EQ(rs->Field("SentTimestamp")->ToText(), "14/12/26 10:00:01");
  EXPECT_EQ(rs->Field("Bogus")->ToText(), " ");  // an empty value is one blank
  rs->MoveNext();
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->Field("Id")->ToInteger(), 42);
  EXPECT_EQ(rs->Field("PhoneNumber")->ToText(), " ");
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

// Each bad name must fail with its exact message and leave no trace: no switch of form, no event
// and no row.
TEST_P(DatabaseLog, NamesThatAreNotPlainIdentifiersAreRefused) {
  struct Case {
    std::string table;
    std::vector<std::string> fields;
    std::string error;
  };
  // The text starts with the quote that closes the offending name, so each case appends it
  // directly to its prefix and name.
  const std::string rule =
      "\" is not a plain identifier: only the letters A-Z and a-z, digits and _ are allowed";
  const std::vector<Case> cases = {
      {m_table + "; DROP TABLE " + m_table,
       {"Id"},
       "Message log table name \"" + m_table + "; DROP TABLE " + m_table + rule},
      {"", {"Id"}, "Message log table name \"" + rule},
      {"Log-1", {"Id"}, "Message log table name \"Log-1" + rule},
      {m_table,
       {"Id", "Data]) VALUES ('x'); --"},
       "Message log field name \"Data]) VALUES ('x'); --" + rule},
      {m_table, {"Id", "Phone Number"}, "Message log field name \"Phone Number" + rule},
      {m_table, {"Dätä"}, "Message log field name \"Dätä" + rule},
      {m_table, {}, "No message log fields are configured"},
  };
  platform::eventlog::testing::EventLogCapture events;
  for (const Case& c : cases) {
    auto writer = Writer(c.table, c.fields);
    try {
      // The row is as long as the field list, so the names are the only thing wrong with it; the
      // case without fields passes an empty row.
      writer->AddToLog(std::vector<std::string>(c.fields.size(), "1"));
      ADD_FAILURE() << "accepted " << c.table;
    } catch (const ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG);
      EXPECT_EQ(e.Description(), c.error);
    }
    // A switch here would mean that the refusal was treated like a failed row and tried again.
    EXPECT_FALSE(writer->UsesBareColumnNames()) << c.error;
  }
  EXPECT_FALSE(events.Next(100));
  auto rs = Rows();
  ASSERT_TRUE(rs);  // the table is still there
  EXPECT_TRUE(rs->IsEOF());
}

// With a table that does not exist, both forms fail. Row "1" fails bracketed, switches to bare
// with one event and fails again, so the writer stays bare. Row "2" fails bare, switches back to
// bracketed without an event and fails again, so UsesBareColumnNames ends false.
TEST_P(DatabaseLog, ARowRefusedInBothFormsReachesTheCaller) {
  platform::eventlog::testing::EventLogCapture events;
  auto writer = Writer(m_table + "_missing", {"Id"});
  EXPECT_THROW(writer->AddToLog({"1"}), ComError);
  ASSERT_TRUE(events.Next());  // the one switch
  EXPECT_FALSE(events.Next(100));
  EXPECT_TRUE(writer->UsesBareColumnNames());
  // Every retry of a failing table told the switch again, one more event per row.
  EXPECT_THROW(writer->AddToLog({"2"}), ComError);
  EXPECT_FALSE(events.Next(100));
  EXPECT_FALSE(writer->UsesBareColumnNames());
}

// The peer's name becomes the test's suffix, so it must be unique among the peers and made only of
// characters that GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(Peers, DatabaseLog, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
