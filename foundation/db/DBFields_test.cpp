#include "foundation/db/DBFields.h"

#include <gtest/gtest.h>

#include "foundation/errors/CDatabase_com_error.h"

namespace {

using platform::db::Recordset;
using platform::db::Value;

HRESULT ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const CDatabase_com_error& e) {
    return e.Error();
  }
  return S_OK;
}

TEST(DBFields, ReadsAsTheDesignReadAdoFields) {
  auto rs =
      std::make_shared<Recordset>(std::vector<std::string>{"retrycount", "SourceId", "MaxId"},
                                  std::vector<std::vector<Value>>{{Value(), Value(), Value("12")}});
  EXPECT_EQ(GetFieldLongNullSafe(rs, "RetryCount"), 0);
  EXPECT_EQ(GetFieldStringNullSafe(rs, "SOURCEID"), "");
  EXPECT_EQ(GetFieldLong(rs, "MaxId"), 12);
  EXPECT_EQ(GetFieldString(rs, "MaxId"), "12");
  EXPECT_EQ(ErrorOf([&] { GetFieldLong(rs, "RetryCount"); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ErrorOf([&] { GetFieldString(rs, "SourceId"); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ErrorOf([&] { GetFieldLong(rs, "Nope"); }), adErrItemNotFound);
  rs->MoveNext();
  EXPECT_EQ(ErrorOf([&] { GetFieldLongNullSafe(rs, "MaxId"); }), adErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { GetFieldLong(RecordsetPtr(), "MaxId"); }), adErrNoCurrentRecord);
}

TEST(DBFields, EmptyTextIsBoundAsOneBlank) {
  EXPECT_EQ(SQLTextValue(""), Value(" "));
  EXPECT_EQ(SQLTextValue("It's"), Value("It's"));
}

}  // namespace
