#include "platform/registry/KeyNames.h"

#include <gtest/gtest.h>

namespace reg = platform::registry;

TEST(KeyNames, FoldUpperCasesEveryScript) {
  EXPECT_EQ(reg::Fold("Handsets", 255), "HANDSETS");
  EXPECT_EQ(reg::Fold("gsm modem", 255), "GSM MODEM");
  EXPECT_EQ(reg::Fold("ärger ωmega", 255), "ÄRGER ΩMEGA");
  EXPECT_EQ(reg::Fold("abc", 2), std::nullopt);
  EXPECT_EQ(reg::Fold(std::string("\xC0\x80"), 255), std::nullopt);  // overlong NUL
}

TEST(KeyNames, SplitPathRefusesEmptyNames) {
  auto parts = reg::SplitPath("SOFTWARE\\Korrinth\\Velumo");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[1].name, "Korrinth");
  EXPECT_EQ((*parts)[1].fold, "KORRINTH");
  EXPECT_TRUE(reg::SplitPath("")->empty());
  for (const char* bad : {"\\A", "A\\", "A\\\\B", "\\"}) EXPECT_FALSE(reg::SplitPath(bad)) << bad;
}

TEST(KeyNames, CountCharsCountsCodePoints) {
  EXPECT_EQ(reg::CountChars("abc"), 3u);
  EXPECT_EQ(reg::CountChars("äöü€"), 4u);
}
