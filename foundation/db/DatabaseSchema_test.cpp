#include "foundation/db/DatabaseSchema.h"

#include <gtest/gtest.h>

namespace {

TEST(DatabaseSchema, SplitsStatementsAtLineEndSemicolonsAndDropsComments) {
  const char* text =
      "-- heading; not a statement\n"
      "CREATE TABLE A (\n  Id int, -- inline; kept\n  Data varchar(9) DEFAULT ';'\n);\n"
      "\n"
      "  -- indented comment\r\n"
      "CREATE TABLE B (Id int);  \r\n";
  const std::vector<std::string> expected = {
      "CREATE TABLE A (\n  Id int, -- inline; kept\n  Data varchar(9) DEFAULT ';'\n)",
      "CREATE TABLE B (Id int)"};
  EXPECT_EQ(SchemaStatements(text), expected);
}

TEST(DatabaseSchema, EveryDialectDefinesTheThreeQueueTables) {
  for (auto dialect : {platform::db::Dialect::SQLite, platform::db::Dialect::PostgreSQL,
                       platform::db::Dialect::MySQL}) {
    const auto statements = SchemaStatements(SchemaText(dialect));
    for (const char* table : {"SMSOutgoing (", "SMSIncoming (", "SMSNotifications ("}) {
      int found = 0;
      for (const auto& s : statements) {
        found += s.rfind(std::string("CREATE TABLE IF NOT EXISTS ") + table, 0) == 0;
      }
      EXPECT_EQ(found, 1) << table << " in " << platform::db::DialectName(dialect);
    }
  }
  EXPECT_THROW(SchemaText(platform::db::Dialect::Unknown), std::invalid_argument);
}

TEST(DatabaseSchema, EveryDialectCreatesTheSameTables) {
  const std::vector<std::string> tables =
      SchemaTableNames(SchemaText(platform::db::Dialect::SQLite));
  EXPECT_EQ(tables, (std::vector<std::string>{"SMSOutgoing", "SMSIncoming", "SMSNotifications",
                                              "SMSQueueOwners", "SMSOutgoingClaims", "SMSQueueIds",
                                              "SMSContacts", "SMSRouting"}));
  EXPECT_EQ(SchemaTableNames(SchemaText(platform::db::Dialect::PostgreSQL)), tables);
  EXPECT_EQ(SchemaTableNames(SchemaText(platform::db::Dialect::MySQL)), tables);
}

}  // namespace
