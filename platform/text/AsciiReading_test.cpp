#include "platform/text/AsciiReading.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

struct ReadingCase {
  const char* name;
  std::string text;
  std::string reading;
};
const ReadingCase kReadings[] = {
    {"AsciiAsWritten", "+44 (0)7700-900.401/2 To:x", "+44 (0)7700-900.401/2 To:x"},
    {"EveryBlankAsOne", "1\t2\r\n3\v4\f5", "1 2  3 4 5"},
    {"NoBreakNarrowAndIdeographicSpaces", "07700\u00A0900\u202F401\u30002\u20073",
     "07700 900 401 2 3"},
    {"LineSeparatorAndNextLine",
     "1\u20282\u0085"
     "3",
     "1 2 3"},
    {"FullwidthDigitsAndMarks", "\uFF0B\uFF14\uFF14\uFF08\uFF10\uFF09\uFF17\uFF17", "+44(0)77"},
    {"DigitsOfOtherScripts", "\u0660\u0667\u0667\u06F0 \u0966\u0969 \U0001D7CE", "0770 03 0"},
    {"Dashes", "1\u20102\u20113\u20134\u22125\uFF0D6", "1-2-3-4-5-6"},
    {"ShowNothing", "\u200E0770\u200B900\u00AD401\u2069\uFEFF", "0770900401"},
    {"LettersAndSymbolsAsWritten", "Jos\u00E9 \u0416 \U0001F600 \u00B2 \u00BD",
     "Jos\u00E9 \u0416 \U0001F600 \u00B2 \u00BD"},
    {"FullwidthLettersAsAscii", "\uFF34\uFF4F\uFF1A", "To:"},
    {"MalformedBytesKept",
     "1\xC3"
     "2\xFF",
     "1\xC3"
     "2\xFF"},
};
class AsciiReadings : public testing::TestWithParam<ReadingCase> {};
TEST_P(AsciiReadings, ReadAsUnicodeSays) {
  EXPECT_EQ(AsciiReading(GetParam().text), GetParam().reading);
}
INSTANTIATE_TEST_SUITE_P(Texts, AsciiReadings, testing::ValuesIn(kReadings),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace platform::text
