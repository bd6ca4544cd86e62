/*
 * Pins down folding, splitting and counting with direct calls, then runs a table of names at and
 * just past each bound through the check functions. For key paths the table also requires
 * SplitPath to agree with CheckKeyPath, so a change to the limits or rules of one must be made in
 * the other.
 */
#include "platform/registry/KeyNames.h"

#include <gtest/gtest.h>

namespace reg = platform::registry;

TEST(KeyNames, FoldUpperCasesEveryScript) {
  EXPECT_EQ(reg::Fold("Handsets", 255), "HANDSETS");
  EXPECT_EQ(reg::Fold("gsm modem", 255), "GSM MODEM");
  EXPECT_EQ(reg::Fold("ärger ωmega", 255), "ÄRGER ΩMEGA");
  // Three characters against a limit of two give nothing, not a shortened name.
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
  // The lone backslash counts as two empty names, one on each side.
  for (const char* bad : {"\\A", "A\\", "A\\\\B", "\\"}) EXPECT_FALSE(reg::SplitPath(bad)) << bad;
}

TEST(KeyNames, CountCharsCountsCodePoints) {
  EXPECT_EQ(reg::CountChars("abc"), 3u);
  // Nine bytes in UTF-8, 2 + 2 + 2 + 3, but four characters.
  EXPECT_EQ(reg::CountChars("äöü€"), 4u);
}

namespace {
// Joins `names` copies of one name: Path(3) is "k\k\k". A count of 1 gives the name alone.
std::string Path(size_t names, const std::string& name = "k") {
  std::string path = name;
  for (size_t i = 1; i < names; ++i) path += "\\" + name;
  return path;
}

struct NameCase {
  const char* name;
  std::string path;  // checked as a key path when valueName is false
  bool valueName;
  const char* why;  // null: within the bounds
};
// Bounds come in pairs, 255 and 256 characters or 512 and 513 names. The case with "ä" has 255
// characters in 256 bytes, so it would fail if bytes were counted. Path(2, ...) is 511 characters
// long and passes because the limit holds for each name, not for the whole path.
const NameCase kNameCases[] = {
    {"EmptyPathNamesTheParent", "", false, nullptr},
    {"LongestKeyName", Path(2, std::string(255, 'k')), false, nullptr},
    {"KeyNameInCharactersNotBytes", Path(1, std::string(255, 'k').replace(0, 1, "\u00e4")), false,
     nullptr},
    {"KeyNameTooLong", "A\\" + std::string(256, 'k'), false,
     "a key name of 256 characters, at most 255"},
    {"DeepestPath", Path(512), false, nullptr},
    {"PathTooDeep", Path(513), false, "513 key names, at most 512"},
    {"EmptyKeyName", "A\\\\B", false, "an empty key name"},
    {"MalformedKeyName", "A\\\xC0\x80", false, "a key name that is not UTF-8 text without NUL"},
    {"LongestValueName", std::string(16383, 'n'), true, nullptr},
    {"ValueNameTooLong", std::string(16384, 'n'), true, "16384 characters, at most 16383"},
    {"MalformedValueName", "\xFF", true, "not UTF-8 text without NUL"},
};
class KeyNameBounds : public testing::TestWithParam<NameCase> {};
}  // namespace

TEST_P(KeyNameBounds, RefuseWithoutRepeatingTheName) {
  const NameCase& c = GetParam();
  // The marker must survive a successful check, which shows that `why` is written only on refusal.
  std::string why = "unset";
  const bool ok = c.valueName ? reg::CheckValueName(c.path, &why) : reg::CheckKeyPath(c.path, &why);
  EXPECT_EQ(ok, c.why == nullptr);
  EXPECT_EQ(why, c.why ? c.why : "unset");
  // The store splits exactly the paths that pass.
  if (!c.valueName) {
    EXPECT_EQ(reg::SplitPath(c.path).has_value(), ok);
  }
}

// These names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KeyNameBounds, testing::ValuesIn(kNameCases),
                         [](const auto& i) { return std::string(i.param.name); });
