#include "foundation/errors/LastingFailureThrottle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/errors/CatchLadders.h"
#include "platform/eventlog/testing/EventLogCapture.h"

using platform::eventlog::testing::EventLogCapture;

namespace {

using Lines = std::vector<std::string>;

Lines Texts(EventLogCapture& log) {
  Lines texts;
  for (const auto& record : log.Drain())
    texts.push_back(std::to_string(record.severity) + " " + record.text);
  return texts;
}

std::string Ended(const std::string& function, const std::string& rest) {
  return "6 Function: " + function + "\nDescription: " + rest;
}

const char kNote[] = "\nWhile this failure lasts it is not written again; its end is.";

void ThrowDatabase(const char* text) {
  throw CDatabase_com_error(platform::com::ComError(E_FAIL, text), true, "08001");
}

// A failure that lasts, here with the driver texts of a database going away (which change from
// one attempt to the next), is written once with what it was on, and its end once with the
// number of failed runs. Another function's run that completes in between ends nothing, nor
// does a run of its own that did no work.
TEST(LastingFailureThrottle, LastingFailureIsWrittenOnceAndItsEndOnce) {
  EventLogCapture log;
  LastingFailureThrottle throttle;
  const auto subject = [] { return std::string("handset 2 (Test), data source Queue"); };
  const char* texts[] = {"server closed the connection", "Connection refused",
                         "Connection refused"};
  for (const char* text : texts) {
    EXPECT_FALSE(throttle.Run("CHandset::Poll", subject, [&] { ThrowDatabase(text); }));
    EXPECT_TRUE(throttle.Run("Other", nullptr, [] {}));
  }
  // A run that completed without doing the work (a disabled slot's pass) ends nothing.
  EXPECT_TRUE(throttle.Run("CHandset::Poll", subject, [] { return false; }));
  EXPECT_TRUE(throttle.Run("CHandset::Poll", subject, [] {}));
  EXPECT_TRUE(throttle.Run("CHandset::Poll", subject, [] {}));
  const Lines records = Texts(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0],
            std::string("3 COM Exception raised\nFunction: CHandset::Poll\nDescription: "
                        "server closed the connection\nHResult: -2147467259\nOn: "
                        "handset 2 (Test), data source Queue") +
                kNote);
  EXPECT_EQ(records[1].rfind(Ended("CHandset::Poll",
                                   "handset 2 (Test), data source Queue: works again after 3 "
                                   "failed attempt(s) in "),
                             0),
            0u)
      << records[1];
  const std::string end = " s (server closed the connection)";
  EXPECT_EQ(records[1].substr(records[1].size() - end.size()), end);
}

// Failures that differ keep the rule of ten in a row: the eleventh brings "Too many repeated
// errors", the next completed run "re-enabled" and the end of what was written.
TEST(LastingFailureThrottle, DifferingFailuresAreWrittenTenInARow) {
  EventLogCapture log;
  LastingFailureThrottle throttle;
  for (int run = 0; run < 13; ++run) {
    throttle.Run("F", nullptr,
                 [run] { throw std::runtime_error("failure " + std::to_string(run)); });
  }
  EXPECT_TRUE(throttle.Run("F", nullptr, [] {}));
  const Lines records = Texts(log);
  ASSERT_EQ(records.size(), 13u);
  for (int run = 0; run < 10; ++run)
    EXPECT_EQ(records[run], "3 Standard Exception raised\nFunction: F\nDescription: failure " +
                                std::to_string(run) + kNote);
  EXPECT_EQ(records[10],
            "4 Too many repeated errors - Logging from this function temporarily disabled\n"
            "Function: F");
  EXPECT_EQ(records[11], "4 Logging from this function has been re-enabled\nFunction: F");
  EXPECT_EQ(records[12].rfind(Ended("F", "Works again after 13 failed attempt(s) in "), 0), 0u)
      << records[12];
}

// A failure whose text changes at every run (a count in it), between runs of another function
// that complete: sixteen are written while it lasts, and no more are kept.
TEST(LastingFailureThrottle, FailuresOfChangingTextAreWrittenSixteenTimesAtMost) {
  EventLogCapture log;
  LastingFailureThrottle throttle;
  for (int run = 0; run < 40; ++run) {
    throttle.Run("F", nullptr, [run] { throw std::runtime_error("row " + std::to_string(run)); });
    throttle.Run("G", nullptr, [] {});
  }
  EXPECT_EQ(Texts(log).size(), 16u);
}

}  // namespace
