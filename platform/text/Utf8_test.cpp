#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<char32_t> first;
  size_t consumed;
};

const DecodeCase kCases[] = {
    {"Ascii", "A", U'A', 1},
    {"TwoBytes", "\xC3\xA9", U'\u00E9', 2},
    {"ThreeBytes", "\xE2\x82\xAC", U'\u20AC', 3},
    {"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
    {"Truncated", "\xE2\x82", std::nullopt, 1},
    {"BadContinuation", "\xC3\x41", std::nullopt, 1},
    {"Overlong", "\xC0\xAF", std::nullopt, 1},
    {"Surrogate", "\xED\xA0\x80", std::nullopt, 1},
    {"AboveUnicode", "\xF4\x90\x80\x80", std::nullopt, 1},
    {"StrayContinuation", "\x80", std::nullopt, 1},
};

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, YieldsCodePointAndMovesOn) {
  size_t i = 0;
  EXPECT_EQ(platform::text::NextCodePoint(GetParam().bytes, i), GetParam().first);
  EXPECT_EQ(i, GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Decode, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EncodingRoundTripsThroughDecoding) {
  for (char32_t c : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF',
                     U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    platform::text::AppendUtf8(bytes, c);
    size_t i = 0;
    EXPECT_EQ(platform::text::NextCodePoint(bytes, i), c);
    EXPECT_EQ(i, bytes.size());
  }
}

}  // namespace
