#include "plugins/tap/CTAPProtocol.h"

#include <gtest/gtest.h>

namespace plugins::tap {
namespace {

const std::string STX = "\x02";
const std::string ETX = "\x03";
const std::string ETB = "\x17";
const std::string US = "\x1f";
const std::string CR = "\r";

struct BlockCase {
  const char* name;
  std::string pager;
  std::string text;
  std::vector<std::string> blocks;  // without checksum and CR
};

std::string Framed(const std::string& block) { return block + CTAPProtocol::Checksum(block) + CR; }

const BlockCase kCases[] = {
    {"PagerAndText", "1234", "Hi", {STX + "1234" + CR + "Hi" + CR + ETX}},
    {"LineEndsBecomeBlanks", "1", "a\r\nb\nc", {STX + "1" + CR + "a  b c" + CR + ETX}},
    // A control byte in the text or a non-digit in the pager id must not end a block or the
    // session (an EOT, an ETX) early.
    {"ControlBytesDroppedPagerDigitsOnly",
     "12\x03"
     "a3",
     "x\x04y\x1bz\x03",
     {STX + "123" + CR + "xyz" + CR + ETX}},
    // "1" CR + 247 characters + CR = 250 characters: one block.
    {"Exactly250", "1", std::string(247, 'a'), {STX + "1" + CR + std::string(247, 'a') + CR + ETX}},
    {"251SplitsWithUS",
     "1",
     std::string(248, 'a'),
     {STX + "1" + CR + std::string(248, 'a') + US, STX + CR + ETX}},
    // The 250th character of the first piece is the CR after the pager id: ETB.
    {"SplitAtACRWithETB",
     std::string(249, '1'),
     "x",
     {STX + std::string(249, '1') + CR + ETB, STX + "x" + CR + ETX}},
};

class TapBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(TapBlocks, AreFramedExactly) {
  std::vector<std::string> expected;
  for (const std::string& b : GetParam().blocks) expected.push_back(Framed(b));
  EXPECT_EQ(CTAPProtocol::BuildBlocks(GetParam().pager, GetParam().text), expected);
}

INSTANTIATE_TEST_SUITE_P(Transactions, TapBlocks, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TapChecksum, IsTheSignedByteSumInThreeNibbleCharacters) {
  EXPECT_EQ(CTAPProtocol::BuildBlocks("1234", "Hi").front(),
            STX + "1234" + CR + "Hi" + CR + ETX + "19:" + CR);
  // 0x02 + 0x80 (as -128) + 0x03 = -123 = 0x...F85: bits 11-8 F, 7-4 8, 3-0 5.
  EXPECT_EQ(CTAPProtocol::Checksum(STX + "\x80" + ETX), "?85");
}

}  // namespace
}  // namespace plugins::tap
