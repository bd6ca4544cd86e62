#include "foundation/db/DatabaseSchema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadSchema(const std::string& file) {
  std::ifstream in(std::string(VELUMO_DB_SCHEMA_DIR) + "/" + file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DatabaseSchema, SplitsStatementsAndDropsComments) {
  EXPECT_EQ(SplitSchemaStatements("-- a; comment\nCREATE TABLE A (x int);\n  -- b\n\n"
                                  "CREATE TABLE IF NOT EXISTS B (y int)\n;\n"),
            (std::vector<std::string>{"CREATE TABLE A (x int)", "CREATE TABLE IF NOT EXISTS B (y int)"}));
}

// The three files create the same tables.
TEST(DatabaseSchema, EveryDialectFileCreatesTheSameTables) {
  const std::vector<std::string> tables = SchemaTableNames(ReadSchema("sqlite.sql"));
  EXPECT_EQ(tables, std::vector<std::string>{"SMSContacts"});
  EXPECT_EQ(SchemaTableNames(ReadSchema("postgresql.sql")), tables);
  EXPECT_EQ(SchemaTableNames(ReadSchema("mariadb.sql")), tables);
  EXPECT_EQ(SchemaFileName(platform::db::Dialect::MySQL), "mariadb.sql");
  EXPECT_EQ(SchemaFileName(platform::db::Dialect::Unknown), "");
}

}  // namespace
