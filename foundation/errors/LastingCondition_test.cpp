#include "foundation/errors/LastingCondition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The texts said of `what`, in order.
std::vector<std::string> Said(LastingCondition& condition, const std::vector<std::string>& what) {
  std::vector<std::string> said;
  for (const std::string& text : what) {
    if (condition.Begins(text)) said.push_back(text);
  }
  return said;
}

// Failures alternating between two texts were said at every pass without bound: each differed
// from the one said last. Each text is said once while the condition lasts; its end is said once
// with everything it touched, and afterwards the condition is said anew.
TEST(LastingCondition, AlternatingTextsAreEachSaidOnceAndTheEndOnce) {
  LastingCondition condition;
  std::vector<std::string> passes;
  for (int pass = 0; pass < 40; ++pass) passes.push_back(pass % 2 ? "locked" : "no such table");
  EXPECT_EQ(Said(condition, passes), (std::vector<std::string>{"no such table", "locked"}));
  const std::optional<LastingCondition::End> end = condition.Ended();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->count, 40u);
  EXPECT_GE(end->lasted.count(), 0);
  EXPECT_FALSE(condition.Ended());
  EXPECT_EQ(Said(condition, {"locked", "locked"}), std::vector<std::string>{"locked"});
}

// Texts that change at every pass (a count in them) are said up to the bound, and counted past
// it.
TEST(LastingCondition, AtMostSixteenDifferingTextsAreSaid) {
  LastingCondition condition;
  std::vector<std::string> passes;
  for (int pass = 0; pass < 40; ++pass) passes.push_back("row " + std::to_string(pass));
  EXPECT_EQ(Said(condition, passes).size(), LastingCondition::kMaxTexts);
  EXPECT_EQ(condition.Ended()->count, 40u);
}

// An item that passes within the quiet time ends nothing; Ended ends it whatever the time.
TEST(LastingCondition, AnItemThatPassesEndsItOnlyAfterTheQuietTime) {
  LastingCondition quiet(std::chrono::hours(1));
  EXPECT_FALSE(quiet.Passed());
  EXPECT_TRUE(quiet.Begins("full"));
  EXPECT_FALSE(quiet.Passed());
  EXPECT_FALSE(quiet.Begins("full"));
  EXPECT_EQ(quiet.Ended()->count, 2u);

  LastingCondition at_once;
  EXPECT_TRUE(at_once.Begins());
  EXPECT_EQ(at_once.Passed()->count, 1u);
  EXPECT_FALSE(at_once.Passed());
}

TEST(LastingCondition, DurationText) {
  EXPECT_EQ(DurationText(std::chrono::seconds(45)), "45 s");
  EXPECT_EQ(DurationText(std::chrono::seconds(185)), "3 min 5 s");
  EXPECT_EQ(DurationText(std::chrono::seconds(7800)), "2 h 10 min");
}

}  // namespace
