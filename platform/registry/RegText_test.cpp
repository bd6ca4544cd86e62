/*
 * Checks the text form from three sides: malformed input is refused with the exact line and
 * reason, well-formed input yields the expected changes in order, and an exported tree survives an
 * import. The first two only parse and need no store. The round trip writes through Apply, so it
 * runs on the TempStore fixture.
 */
#include "platform/registry/RegText.h"

#include <gtest/gtest.h>

#include "platform/registry/TestStore.h"

namespace reg = platform::registry;

namespace {

struct BadText {
  const char* name;
  const char* text;
  const char* error;
};
const BadText kBadTexts[] = {
    {"ValueBeforeSection", "\"A\"=\"1\"\n", "line 1: a value line must follow a key section"},
    {"UnknownRoot", "[HKEY_CURRENT_USER\\X]", "line 1: unknown root key \"HKEY_CURRENT_USER\""},
    {"UnclosedSection", "[HKLM\\X", "line 1: a key section must end with ]"},
    {"EmptyKeyName", "[HKLM\\A\\\\B]", "line 1: malformed key path \"A\\\\B\""},
    {"DeleteRoot", "[-HKLM]", "line 1: a root key cannot be deleted"},
    {"UnclosedData", "[HKLM\\X]\n\"A\"=\"1", "line 2: missing closing quote"},
    {"BadEscape", "[HKLM\\X]\n\"A\"=\"\\q\"", "line 2: unknown escape \\q"},
    {"ShortHex", "[HKLM\\X]\n\"A\"=\"\\x4\"",
     "line 2: \\x must be followed by two hexadecimal digits"},
    {"NulInData", "[HKLM\\X]\n\"A\"=\"a\\x00\"", "line 2: the data holds a NUL or is not UTF-8"},
    {"TrailingText", "[HKLM\\X]\n\"A\"=\"1\" x", "line 2: unexpected text after the data"},
    {"UnquotedData", "[HKLM\\X]\n\"A\"=1", "line 2: expected quoted data or - after ="},
    {"NoEquals", "[HKLM\\X]\n\"A\" \"1\"", "line 2: expected = after the name"},
    {"BadUtf8", "[HKLM\\X]\n\"A\"=\"\xFF\"", "line 2: not UTF-8 text"},
    {"ValueAfterKeyDelete", "[-HKLM\\X]\n\"A\"=\"1\"",
     "line 2: a value line must follow a key section"},
};

class RegTextRefuses : public testing::TestWithParam<BadText> {};

TEST_P(RegTextRefuses, NamesTheLineAndGivesNoChanges) {
  // Starts with one entry, so a parser that cleared or extended the list on failure would be
  // noticed.
  std::vector<reg::Change> changes = {
      {reg::Change::Kind::CreateKey, HKEY_LOCAL_MACHINE, "Old", {}, {}}};
  std::string error;
  EXPECT_FALSE(reg::ParseRegText(GetParam().text, &changes, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(changes.size(), 1u);  // untouched
}

INSTANTIATE_TEST_SUITE_P(Faults, RegTextRefuses, testing::ValuesIn(kBadTexts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RegText, ParsesEveryKindOfLine) {
  const char* text =
      "\xEF\xBB\xBF; comment\r\n"
      "# another\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo]\r\n"
      "\"Body\"=\"Line one\\\\nLine \\\"two\\\"\"\n"
      "@=\"default\"\n"
      "\"Gone\"=-\n"
      "[-HKCR\\Old\\Class]\n";
  std::vector<reg::Change> changes;
  std::string error;
  ASSERT_TRUE(reg::ParseRegText(text, &changes, &error)) << error;
  using K = reg::Change::Kind;
  // The comment after the byte-order mark, the # line and the blank line add nothing; one section,
  // three value lines and one key deletion make five.
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].kind, K::CreateKey);
  EXPECT_EQ(changes[0].path, "SOFTWARE\\Korrinth\\Velumo");
  EXPECT_EQ(changes[1].kind, K::SetValue);
  EXPECT_EQ(changes[1].name, "Body");
  // Two layers of escaping are at work: the C++ literal \\\\n is \\n in the text, which Unquote
  // turns into a backslash followed by n, not a line feed.
  EXPECT_EQ(changes[1].data,
            "Line one\\nLine \"two\"");  // the stored backslash-n stays two characters
  EXPECT_EQ(changes[2].name, "");
  EXPECT_EQ(changes[2].data, "default");
  EXPECT_EQ(changes[3].kind, K::DeleteValue);
  EXPECT_EQ(changes[4].kind, K::DeleteKey);
  EXPECT_EQ(changes[4].root, HKEY_CLASSES_ROOT);
  EXPECT_EQ(changes[4].path, "Old\\Class");
}

class RegTextStore : public reg::testsupport::TempStore {};

TEST_F(RegTextStore, ExportImportsBackToTheSameTree) {
  using K = reg::Change::Kind;
  // "T\b" is written before "T\a\deep", so the export has to sort them. "T" and "T\a" have no
  // CreateKey entry of their own and exist only because deeper writes create the keys on their
  // path.
  const std::vector<reg::Change> tree = {
      {K::SetValue, HKEY_LOCAL_MACHINE, "T", "", "root default"},
      {K::SetValue, HKEY_LOCAL_MACHINE, "T", "Tricky \"name\"", "tab\there\r\nand \\n \x01 ünï"},
      {K::SetValue, HKEY_LOCAL_MACHINE, "T\\b", "Empty", ""},
      {K::CreateKey, HKEY_LOCAL_MACHINE, "T\\a\\deep", "", ""},
  };
  ASSERT_EQ(reg::Apply(tree), ERROR_SUCCESS);
  std::string text;
  ASSERT_EQ(reg::ExportRegText(HKEY_LOCAL_MACHINE, "T", &text), ERROR_SUCCESS);
  // The full text fixes the layout: the default value comes first because the empty name sorts
  // before others, a blank line precedes each sub-key, and a key without values still gets its
  // section line.
  EXPECT_EQ(text,
            "[HKEY_LOCAL_MACHINE\\T]\n"
            "@=\"root default\"\n"
            "\"Tricky \\\"name\\\"\"=\"tab\\there\\r\\nand \\\\n \\x01 ünï\"\n"
            "\n[HKEY_LOCAL_MACHINE\\T\\a]\n"
            "\n[HKEY_LOCAL_MACHINE\\T\\a\\deep]\n"
            "\n[HKEY_LOCAL_MACHINE\\T\\b]\n"
            "\"Empty\"=\"\"\n");

  // The import goes to a second store file, so the next export shows what the text carried over
  // and not the tree written above.
  reg::SetStorePath(Dir() + "/copy.db");
  std::vector<reg::Change> changes;
  std::string error;
  ASSERT_TRUE(reg::ParseRegText(text, &changes, &error)) << error;
  ASSERT_EQ(reg::Apply(changes), ERROR_SUCCESS);
  std::string again;
  ASSERT_EQ(reg::ExportRegText(HKEY_LOCAL_MACHINE, "T", &again), ERROR_SUCCESS);
  // Equal texts mean that names, data, empty keys and order all came through the import.
  EXPECT_EQ(again, text);
  EXPECT_EQ(reg::ExportRegText(HKEY_LOCAL_MACHINE, "Missing", &again), ERROR_FILE_NOT_FOUND);
}

}  // namespace
