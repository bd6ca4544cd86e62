/*
 * Checks that the exception classes keep their message, code and virtual description when caught
 * by reference to a base, as the catch ladders rely on.
 */
#include "foundation/errors/CGeneralException.h"

#include <gtest/gtest.h>

#include "foundation/errors/CDatabase_com_error.h"

TEST(CGeneralException, EmptyMessageGivesEmptyTexts) {
  CGeneralException e("", E_FAIL);
  EXPECT_STREQ(e.what(), "");
  EXPECT_EQ(e.GetDescription(), "");
  EXPECT_EQ(e.GetCode(), E_FAIL);
}

TEST(CTAPIException, DescriptionIsVirtualThroughTheBase) {
  try {
    throw CTAPIException("Line failed", 0x48, static_cast<int32_t>(0x8000002B));
  } catch (const CGeneralException& e) {
    // The result code comes first and prints as its 32-bit pattern, so the negative value reads
    // 8000002b; 0x48 follows without a prefix.
    EXPECT_EQ(e.GetDescription(), "Line failed (TAPI Result Code: 0x8000002b, TAPI Error: 48)");
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
}

TEST(CDatabase_com_error, CaughtAsComErrorKeepsHResultAndDescription) {
  try {
    throw CDatabase_com_error(platform::com::ComError(E_ACCESSDENIED, "no table"));
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_EQ(e.Description(), "no table");
  }
}

TEST(CProtocolException, EveryKindIsCaughtAsStdException) {
  int caught = 0;
  // The unary plus turns each captureless lambda into a plain function pointer; without it the
  // four closure types differ and the list's type cannot be deduced.
  auto throwers = {+[] { throw CCommsException("c", E_FAIL); },
                   +[] { throw CProtocolException("p", E_FAIL, 7); },
                   +[] { throw CHTTPException("h", E_FAIL); },
                   +[] { throw CTAPIException("t", 1, 2); }};
  for (auto thrower : throwers) {
    try {
      thrower();
    } catch (const std::exception&) {
      ++caught;
    }
  }
  EXPECT_EQ(caught, 4);
}
