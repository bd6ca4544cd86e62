/*
 * Checks the value conversions, field lookup in a hand-built record set, and the mapping of
 * database names and ODBC states to the program's own codes. The integer conversions run as a
 * table, one named test for each row; no test here opens a connection.
 */
#include "platform/db/Value.h"

#include <gtest/gtest.h>

#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"

namespace platform::db {
namespace {

struct IntegerCase {
  // Becomes part of the test's name, so it must be unique in the table and hold no blanks or
  // punctuation.
  const char* name;
  Value value;
  std::optional<int64_t> expected;
};
const IntegerCase kIntegerCases[] = {
    {"Integer", Value(int64_t{42}), 42},
    {"DecimalText", Value("17"), 17},
    {"TextWithBlanks", Value(" -5 "), -5},
    {"RealTruncated", Value(3.9), 3},
    {"Null", Value(), std::nullopt},
    {"WordText", Value("abc"), std::nullopt},
    {"TrailingGarbage", Value("12x"), std::nullopt},
    {"EmptyText", Value(""), std::nullopt},
};
class ValueToInteger : public testing::TestWithParam<IntegerCase> {};
TEST_P(ValueToInteger, ConvertsLikeAVariant) {
  EXPECT_EQ(GetParam().value.ToInteger(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, ValueToInteger, testing::ValuesIn(kIntegerCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Value, TextOfNumbersIsDecimal) {
  EXPECT_EQ(Value(int64_t{-12}).ToText(), "-12");
  EXPECT_EQ(Value(2.5).ToText(), "2.5");
  EXPECT_EQ(Value().ToText(), std::nullopt);
}

TEST(Recordset, FindsFieldsIgnoringCaseAndStopsAtEof) {
  Recordset rs({"maxid", "Data"}, {{Value(int64_t{7}), Value("a")}, {Value(), Value("b")}});
  ASSERT_FALSE(rs.IsEOF());
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(rs.Field("MaxId"), nullptr);
  EXPECT_EQ(rs.Field("MAXID")->ToInteger(), 7);
  EXPECT_EQ(rs.Field("data")->ToText(), "a");
  EXPECT_EQ(rs.Field("Missing"), nullptr);
  rs.MoveNext();
  // A null value is still a field: the pointer is valid and the Value behind it is Null, unlike
  // the nullptr for a missing name.
  EXPECT_TRUE(rs.Field("MaxId")->IsNull());
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_EQ(rs.Field("Data"), nullptr);
  // HasField looks at the names alone, so it holds even with no current row.
  EXPECT_TRUE(rs.HasField("DATA"));
}

TEST(Dialect, ReadFromDbmsNames) {
  EXPECT_EQ(DialectFromDbmsName("SQLite"), Dialect::SQLite);
  EXPECT_EQ(DialectFromDbmsName("PostgreSQL"), Dialect::PostgreSQL);
  EXPECT_EQ(DialectFromDbmsName("MariaDB"), Dialect::MySQL);
  EXPECT_EQ(DialectFromDbmsName("MySQL"), Dialect::MySQL);
  EXPECT_EQ(DialectFromDbmsName("Oracle"), Dialect::Unknown);
}

TEST(HResultFromOdbc, MapsTheStatesCallersTellApart) {
  EXPECT_EQ(HResultFromOdbc(0, ""), S_OK);
  // The first argument is an ODBC return code: 0 is success, -1 an error explained by the
  // SQLSTATE, -2 an invalid handle.
  EXPECT_EQ(HResultFromOdbc(-1, "28000"), E_ACCESSDENIED);
  EXPECT_EQ(HResultFromOdbc(-1, "HYT00"), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_EQ(HResultFromOdbc(-1, "42601"), E_FAIL);
  EXPECT_EQ(HResultFromOdbc(-2, ""), E_UNEXPECTED);
  // 08S01 is a lost link, after which the statement may or may not have run; 23505 is a unique
  // violation, a definite refusal.
  EXPECT_TRUE(LeavesOutcomeUnknown({"08S01"}));
  EXPECT_FALSE(LeavesOutcomeUnknown({"23505"}));
}

}  // namespace
}  // namespace platform::db
