/*
 * Checks splitting, character counting and concatenation headers against fixed results. A table
 * drives SplitMessage through the ordinary lengths, and single tests cover cuts beside an escape
 * or surrogate pair, refused arguments, the 255-part cap and the longest texts. Most expected
 * sizes are literal numbers instead of the constants under test, so a changed limit shows up as a
 * failure.
 */
#include "gsm/pdu/SubmitParts.h"

#include <gtest/gtest.h>

#include "foundation/errors/CGeneralException.h"
#include "gsm/pdu/GSMAlphabet.h"

namespace {

// Builds Unicode hex from whole units: "0041" 70 times is 280 digits, exactly one message.
std::string Repeat(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// The lengths and the dropped count are in GSM codes, or in hex digits when unicode is set. In
// each row they add up to the length of the text.
struct SplitCase {
  const char* name;
  std::string text;
  bool unicode;
  int partLimit;
  std::vector<size_t> partLengths;
  size_t dropped;
};

// The rows sit on both sides of a limit. One code over 160 gives 153 + 8, not 160 + 1, because a
// concatenated part holds less than a single message; in the same way 284 hex digits give 268 +
// 16.
const SplitCase kSplitCases[] = {
    {"Exactly160IsOneMessage", std::string(160, 'a'), false, 3, {160}, 0},
    {"LimitOneCutsTo160", std::string(161, 'a'), false, 1, {160}, 1},
    {"TwoPartsOf153And8", std::string(161, 'a'), false, 3, {153, 8}, 0},
    {"FourHundredWithLimitTwoDropsTheRest", std::string(400, 'a'), false, 2, {153, 153}, 94},
    {"FourHundredInThreeParts", std::string(400, 'a'), false, 3, {153, 153, 94}, 0},
    {"ShortTextNeedsNoPartLimit", "hello", false, 0, {5}, 0},
    {"Unicode280IsOneMessage", Repeat("0041", 70), true, 3, {280}, 0},
    {"Unicode284IsTwoParts", Repeat("0041", 71), true, 3, {268, 16}, 0},
};

class SubmitSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SubmitSplit, GivesThePartsInOrder) {
  const SplitCase& c = GetParam();
  const SubmitLayout layout = SplitMessage(c.text, c.unicode, c.partLimit);
  std::vector<size_t> lengths;
  std::string joined;
  for (const auto& part : layout.parts) {
    lengths.push_back(part.size());
    joined += part;
  }
  EXPECT_EQ(lengths, c.partLengths);
  // Joining the parts proves more than their lengths do: nothing is lost, repeated or reordered
  // before the dropped tail.
  EXPECT_EQ(joined, c.text.substr(0, c.text.size() - c.dropped));
  EXPECT_EQ(layout.droppedLength, c.dropped);
  EXPECT_EQ(layout.concatenated, c.partLengths.size() > 1);
  EXPECT_EQ(layout.dataCodingScheme, c.unicode ? 0x08 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Table, SubmitSplit, testing::ValuesIn(kSplitCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The escape is code 153, the last that would fit the first part. The cut moves back to 152, and
// the second part starts with the whole pair.
TEST(SubmitParts, CutNeverSeparatesAnEscapeFromItsCode) {
  std::string text(152, 'a');
  text += "\x1B\x65";  // euro at codes 153-154
  text += std::string(20, 'b');
  const SubmitLayout layout = SplitMessage(text, false, 3);
  ASSERT_EQ(layout.parts.size(), 2u);
  EXPECT_EQ(layout.parts[0], std::string(152, 'a'));
  EXPECT_EQ(layout.parts[1].substr(0, 2), "\x1B\x65");
}

TEST(SubmitParts, CutNeverSeparatesASurrogatePair) {
  // 66 units, then U+1F600 as D83D DE00 across the 67-unit boundary.
  const std::string text = Repeat("0041", 66) + "D83DDE00" + Repeat("0042", 10);
  // The text is 264 + 8 + 40 = 312 digits, over the single limit of 280, so it does split. D83D
  // would fill digits 265-268 of the first part, and the cut falls back to 264.
  const SubmitLayout layout = SplitMessage(text, true, 3);
  ASSERT_EQ(layout.parts.size(), 2u);
  EXPECT_EQ(layout.parts[0], Repeat("0041", 66));
  EXPECT_EQ(layout.parts[1], "D83DDE00" + Repeat("0042", 10));
}

TEST(SubmitParts, PartLimitThatWouldSendNothingIsAnError) {
  // 161 letters are the shortest plain text that needs concatenation. FAIL() covers the case where
  // no exception comes, which the catch block alone would let pass.
  try {
    (void)SplitMessage(std::string(161, 'a'), false, 0);
    FAIL();
  } catch (const CGeneralException& e) {
    EXPECT_EQ(e.GetDescription(),
              "Message of 161 characters needs concatenation but the part limit is 0: nothing "
              "would be sent");
  }
}

// How much of a text one send carries, in the sender's characters, by part limit and send mode.
TEST(SubmitParts, TextSentBySubmitCountsTheCharactersThatGoOut) {
  const std::string letters(400, 'x');
  std::string euros, smiles;
  // The braces make a string of two codes; with parentheses the first value would be taken as a
  // repeat count.
  for (int i = 0; i < 100; ++i) euros += std::string{kGSMEscape, 0x65};  // 100 extension codes
  for (int i = 0; i < 100; ++i) smiles += "D83DDE00";                    // 100 surrogate pairs
  struct Case {
    const char* name;
    std::string text;
    bool unicode;
    int partLimit, sendMode;
    size_t characters, sent;
  };
  // The 100 euros are 200 codes, so one message of 160 carries 80 of them, and 280 hex digits
  // carry 280 / 8 = 35 surrogate pairs. With three parts the euros split into 152 + 48 codes,
  // since code 153 is an escape, and all 100 go out.
  const Case cases[] = {
      {"fits one message", "Call me", false, 1, kSendModePdu, 7, 7},
      {"cut to one message", letters, false, 1, kSendModePdu, 400, 160},
      {"cut to two parts", letters, false, 2, kSendModePdu, 400, 306},
      {"fits three parts", letters, false, 3, kSendModePdu, 400, 400},
      {"escapes kept whole", euros, false, 1, kSendModePdu, 100, 80},
      {"pairs kept whole", smiles, true, 1, kSendModePdu, 100, 35},
      {"text mode: one message whatever the limit", letters, false, 3, kSendModeText, 400, 160},
      {"text mode: escapes go in PDU mode", euros, false, 3, kSendModeText, 100, 100},
      {"text mode: escapes by the part limit", euros, false, 1, kSendModeText, 100, 80},
      {"never sent: limit 0", letters, false, 0, kSendModePdu, 400, 400},
      {"never sent: unknown mode", letters, false, 1, 7, 400, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SentText sent = TextSentBySubmit(c.text, c.unicode, c.partLimit, c.sendMode);
    EXPECT_EQ(sent.characters, c.characters);
    EXPECT_EQ(sent.sent, c.sent);
  }
  // Plain letters are the one combination here that stays in text mode; a Ctrl-Z, Unicode or the
  // PDU send mode each suffice to leave it.
  EXPECT_FALSE(SendsInPduMode(kSendModeText, letters, false));
  EXPECT_TRUE(SendsInPduMode(kSendModeText, "a\x1A", false));
  EXPECT_TRUE(SendsInPduMode(kSendModeText, "0041", true));
  EXPECT_TRUE(SendsInPduMode(kSendModePdu, letters, false));
}

TEST(SubmitParts, ConcatenationHeaderCarriesReferenceCountAndSequence) {
  EXPECT_EQ(ConcatenationHeader(0x2A, 4, 3), "0500032A0403");
  EXPECT_EQ(ConcatenationHeader(255, 2, 1), "050003FF0201");
  EXPECT_EQ(ConcatenationHeader(0, 255, 255), "05000300FFFF");
}

TEST(SubmitParts, ConcatenationHeaderRefusesNumbersThatWouldWrap) {
  struct Case {
    int reference, total, sequence;
  };
  // Each bound is crossed at least once. In {0, 257, 257} the sequence agrees with the total, so
  // only the check on the total can refuse it.
  for (const Case c : {Case{0, 256, 1}, Case{0, 257, 257}, Case{256, 2, 1}, Case{-1, 2, 1},
                       Case{0, 2, 0}, Case{0, 2, 3}, Case{0, 0, 0}}) {
    EXPECT_THROW((void)ConcatenationHeader(c.reference, c.total, c.sequence), CGeneralException)
        << c.reference << " " << c.total << " " << c.sequence;
  }
}

TEST(SubmitParts, PartLimitAboveTheHeaderCountIsCappedAt255) {
  // 257 full parts' worth: parts 256 and 257 would get the numbers 0 and 1.
  const std::string text(257 * 153, 'a');
  for (int limit : {256, 257, 1000}) {
    const SubmitLayout layout = SplitMessage(text, false, limit);
    EXPECT_EQ(layout.parts.size(), 255u) << limit;
    EXPECT_EQ(layout.droppedLength, 2u * 153) << limit;
  }
  // The digits AAAA form a unit that is no surrogate, so each cut falls at the full 268 digits and
  // exactly one of the 256 parts is dropped.
  const SubmitLayout unicode = SplitMessage(std::string(256 * 268, 'A'), true, 300);
  EXPECT_EQ(unicode.parts.size(), 255u);
  EXPECT_EQ(unicode.droppedLength, 268u);
}

TEST(SubmitParts, LongestSendableTextsFitTheMostParts) {
  for (bool unicode : {false, true}) {
    const size_t longest = MaxSubmitLength(unicode ? 2 : 1);
    const std::string fits(longest, unicode ? 'A' : 'a');
    const SubmitLayout whole = SplitMessage(fits, unicode, kMaxConcatenatedParts);
    EXPECT_EQ(whole.parts.size(), 255u);
    EXPECT_EQ(whole.droppedLength, 0u);
    // Adds the smallest possible excess, one code or one unit of four hex digits, to show that the
    // maximum is exact.
    const std::string over(longest + (unicode ? 4 : 1), unicode ? 'A' : 'a');
    EXPECT_GT(SplitMessage(over, unicode, kMaxConcatenatedParts).droppedLength, 0u);
  }
  // 255 * 153 = 39015 codes and 255 * 268 = 68340 hex digits.
  EXPECT_EQ(MaxSubmitLength(1), 39015u);
  EXPECT_EQ(MaxSubmitLength(2), 68340u);
  EXPECT_EQ(MaxSubmitLength(3), 280u);
  EXPECT_EQ(MaxSubmitLength(0), 0u);
}

}  // namespace
