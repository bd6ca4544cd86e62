/*
 * Checks HRESULT conversion, that ComError passes by a std::exception handler, and that error
 * information belongs to one thread and can be taken once.
 */
#include "platform/com/ComError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/com/ErrorInfo.h"

TEST(HResult, FromWin32MatchesWindowsValues) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  // HRESULT is signed, so 0x80004005 reads as 2147500037 - 4294967296.
  EXPECT_EQ(E_FAIL, -2147467259);
}

TEST(ComError, IsNotCaughtAsStdException) {
  bool caughtAsCom = false;
  try {
    try {
      throw platform::com::ComError(E_FAIL, "boom");
    } catch (const std::exception&) {
      FAIL() << "caught as std::exception";
    }
  } catch (const platform::com::ComError& e) {
    caughtAsCom = e.Error() == E_FAIL && e.Description() == "boom";
  }
  EXPECT_TRUE(caughtAsCom);
}

TEST(ErrorInfo, IsPerThread) {
  platform::com::SetErrorInfo({"main", "C", "I"});
  // The other thread must find nothing while this thread's information is still waiting, so the
  // join comes before the take.
  std::thread other([] { EXPECT_FALSE(platform::com::TakeErrorInfo().has_value()); });
  other.join();
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->description, "main");
  EXPECT_FALSE(platform::com::TakeErrorInfo().has_value());
}
