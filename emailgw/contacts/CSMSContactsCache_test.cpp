/*
 * Tests the contacts cache against real databases, once for each peer in kPeers, and once without
 * a reachable database. The fixture creates a contacts table of its own for every test and drops
 * it afterwards. Tests write and read through the cache, then look at the raw row where the
 * cache's answer would not show enough, such as LastUsed or a row that must not exist.
 */
#include "emailgw/contacts/CSMSContactsCache.h"

#include <gtest/gtest.h>

#include "foundation/db/DBFields.h"
#include "foundation/db/DatabaseSchema.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using platform::db::testing::kPeers;
using platform::db::testing::Peer;

// The cache under test and the fixture's own checks share m_dispensor, so Row and Execute see the
// same database that the cache writes to.
class ContactsCache : public testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const auto credentials = platform::db::testing::PeerCredentials(GetParam());
    // The unique prefix keeps this test's table apart from others in the same database;
    // ApplySchema gets the plain table name and the prefix separately.
    const std::string prefix = platform::db::testing::UniqueTableName("");
    m_table = prefix + "SMSContacts";
    m_dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
    ApplySchema(*m_dispensor.GetConnection(), "SMSContacts", prefix);
    // A second time is harmless.
    ApplySchema(*m_dispensor.GetConnection(), "SMSContacts", prefix);
  }
  void TearDown() override {
    platform::db::testing::MustExecute(*m_dispensor.GetConnection(), "DROP TABLE " + m_table);
  }
  // The stored row of a number: Type|Id|Name|LastUsed, or "" when there is none.
  std::string Row(const std::string& phone) {
    CDatabaseQueryExecuter executer(&m_dispensor);
    RecordsetPtr rs;
    int32_t affected = 0;
    executer.ExecuteSQL(rs, "SELECT * FROM " + m_table + " WHERE PhoneNumber=?", {phone}, affected,
                        CDatabaseQueryExecuter::kQuery, -1, 1);
    if (rs->IsEOF()) return "";
    return std::to_string(GetFieldLong(rs, "Type")) + "|" + GetFieldString(rs, "Id") + "|" +
           GetFieldString(rs, "Name") + "|" + GetFieldString(rs, "LastUsed");
  }
  void Execute(const std::string& sql) {
    platform::db::testing::MustExecute(*m_dispensor.GetConnection(), sql);
  }

  CDBConnectionDispensor m_dispensor;
  std::string m_table;
};

TEST_P(ContactsCache, QuotesAndBackslashesAreStoredUnchanged) {
  CSMSContactsCache cache(&m_dispensor, m_table);
  // Quotes, backslashes and characters beyond ASCII would come back changed if a value were
  // spliced into the SQL or converted on the way.
  const CMessageEndpoint sender(2, "o'neil\\x@example.com", "Jo \"O'Neil\" \\ Smith – Zoë");
  cache.InsertContact("+447700900123", sender);
  CMessageEndpoint found;
  ASSERT_TRUE(cache.FindContact("+447700900123", found));
  EXPECT_EQ(found, sender);
  const std::string row = Row("+447700900123");
  // The part after the last bar is LastUsed, which depends on the clock, so only its length is
  // checked.
  EXPECT_EQ(row.substr(0, row.rfind('|')), "2|o'neil\\x@example.com|Jo \"O'Neil\" \\ Smith – Zoë");
  EXPECT_EQ(row.size() - row.rfind('|') - 1, 14u) << row;  // LastUsed YYYYMMDDhhmmss
}

// A recipient's display name over the column's 250 characters was not stored on PostgreSQL and
// MariaDB (the contact was lost) and stored whole on SQLite: it is stored cut to the width, at a
// character, on the three, in an insert and an update alike.
TEST_P(ContactsCache, ANameLongerThanItsColumnIsStoredCutToIt) {
  CSMSContactsCache cache(&m_dispensor, m_table);
  std::string name = "J";
  for (int i = 0; i < 300; ++i) name += "\xC3\xA9";  // é
  std::string stored = "J";
  // "J" and 249 two-byte characters make 250 characters but 499 bytes, so this also shows that the
  // width counts characters, not bytes.
  for (int i = 0; i < 249; ++i) stored += "\xC3\xA9";
  cache.InsertContact("447700900124", CMessageEndpoint(2, "a@example.com", name));
  CMessageEndpoint found;
  ASSERT_TRUE(cache.FindContact("447700900124", found));
  EXPECT_EQ(found.GetName(), stored);
  // The number already has a row, so this goes through the UPDATE, where the first store went
  // through the INSERT.
  cache.InsertContact("447700900124", CMessageEndpoint(2, "b@example.com", "x" + name));
  ASSERT_TRUE(cache.FindContact("447700900124", found));
  EXPECT_EQ(found.GetId(), "b@example.com");
  // The leading "x" takes one place, so one more é (two bytes) falls off the end: "x", "J" and 248
  // é are again 250 characters.
  EXPECT_EQ(found.GetName(), "x" + stored.substr(0, stored.size() - 2));
}

TEST_P(ContactsCache, NumbersMatchByLastSevenCharactersAfterTheExactNumber) {
  CSMSContactsCache cache(&m_dispensor, m_table);
  // Both numbers end in "0900123", so only the preference for the exact number can tell them
  // apart.
  cache.InsertContact("+447700900123", CMessageEndpoint(2, "uk@example.com", "UK"));
  cache.InsertContact("+337700900123", CMessageEndpoint(2, "fr@example.com", "FR"));
  CMessageEndpoint found;
  ASSERT_TRUE(cache.FindContact("+337700900123", found));
  EXPECT_EQ(found.GetId(), "fr@example.com");
  ASSERT_TRUE(cache.FindContact("+447700900123", found));
  EXPECT_EQ(found.GetId(), "uk@example.com");

  // Neither written so: the first row the database returns, and both rows are touched.
  Execute("UPDATE " + m_table + " SET LastUsed='old'");
  // Cleared, so that the endpoint left from the lookup before cannot satisfy the check below.
  found = CMessageEndpoint();
  ASSERT_TRUE(cache.FindContact("07700900123", found));
  EXPECT_TRUE(found.GetId() == "uk@example.com" || found.GetId() == "fr@example.com")
      << found.GetId();
  // Only one row filled the endpoint, but the stamp uses the same last-seven condition and so
  // reaches both.
  EXPECT_NE(Row("+447700900123").substr(Row("+447700900123").rfind('|')), "|old");
  EXPECT_NE(Row("+337700900123").substr(Row("+337700900123").rfind('|')), "|old");

  // The last seven characters, "0900124", differ from both rows in the final digit.
  EXPECT_FALSE(cache.FindContact("07700900124", found));
  // Both stored numbers end in "0123", but a short number is compared whole with their last seven
  // characters and does not match.
  EXPECT_FALSE(cache.FindContact("0123", found));
}

TEST_P(ContactsCache, EmptyNameKeepsTheStoredOneAndIgnoredEndpointsWriteNothing) {
  CSMSContactsCache cache(&m_dispensor, m_table);
  cache.InsertContact("5551234", CMessageEndpoint(2, "jo@example.com", "Jo"));
  // The empty name leaves Name out of the UPDATE: the id changes and "Jo" stays.
  cache.InsertContact("5551234", CMessageEndpoint(2, "new@example.com", ""));
  CMessageEndpoint found;
  ASSERT_TRUE(cache.FindContact("5551234", found));
  EXPECT_EQ(found, CMessageEndpoint(2, "new@example.com", "Jo"));

  // A new number has no stored name to keep, so this takes the INSERT.
  cache.InsertContact("5559876", CMessageEndpoint(2, "bea@example.com", ""));
  EXPECT_EQ(Row("5559876").substr(0, 20), "2|bea@example.com| |");  // one blank, as designed

  // Type 1 is not the e-mail gateway's type, and the next id is blank once trimmed; neither may
  // leave a row.
  cache.InsertContact("1111111", CMessageEndpoint(1, "obj@example.com", "Object"));
  cache.InsertContact("2222222", CMessageEndpoint(2, " \r\n ", "Blank"));
  EXPECT_EQ(Row("1111111"), "");
  EXPECT_EQ(Row("2222222"), "");
}

INSTANTIATE_TEST_SUITE_P(Peers, ContactsCache, testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ContactsCacheWithoutDatabase, FailuresGoToTheEventLogOnly) {
  platform::eventlog::testing::EventLogCapture events;
  CDBConnectionDispensor dispensor;
  // No such data source exists, so each statement fails at its connection.
  dispensor.SetConnectionParameters("VelumoNoSuchDataSource", "", "");
  CSMSContactsCache cache(&dispensor);
  // One error for the lasting condition, not one per number (303 for a 300-number mail).
  for (const char* number : {"5551234", "5551235", "5551236"})
    cache.InsertContact(number, CMessageEndpoint(2, "jo@example.com", "Jo"));
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("Function: CSMSContactsCache::InsertContact"), std::string::npos)
      << record->text;
  // Filled beforehand to show that a failed lookup leaves the caller's endpoint as it was.
  CMessageEndpoint found(0, "unchanged", "");
  EXPECT_FALSE(cache.FindContact("5551234", found));
  EXPECT_FALSE(cache.FindContact("5551235", found));
  EXPECT_EQ(found.GetId(), "unchanged");
  // The next record is already the lookup's, which proves that the second and third inserts wrote
  // none.
  record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("Function: CSMSContactsCache::FindContact"), std::string::npos)
      << record->text;
  // A further record would mean that the second failed lookup had been written too.
  record = events.Next(300);
  EXPECT_FALSE(record) << record->text;
}

}  // namespace
