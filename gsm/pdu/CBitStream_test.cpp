#include "gsm/pdu/CBitStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/errors/CGeneralException.h"

namespace {

TEST(CBitStream, AppendsAndReadsLeastSignificantBitFirst) {
  CBitStream bits;
  bits.AppendBits(0x5, 3);  // 101
  bits.AppendBits(0x3FF, 10);
  bits.AppendBits(0, 1);
  EXPECT_EQ(bits.BitCount(), 14u);
  EXPECT_EQ(bits.ToHex(), "FD1F");  // 1 0 1 1111111111 0 -> FD, then 011111 -> 1F
  size_t index = 0;
  EXPECT_EQ(bits.ReadBits(index, 3), 0x5u);
  EXPECT_EQ(bits.ReadBits(index, 10), 0x3FFu);
  EXPECT_EQ(index, 13u);
  EXPECT_THROW(bits.ReadBits(index, 2), std::out_of_range);
}

TEST(CBitStream, PadCountsTheExtraBits) {
  CBitStream bits;
  bits.AppendHex("AB");
  bits.Pad(7, 0);
  EXPECT_EQ(bits.BitCount(), 14u);
  bits.Pad(7, 0);  // already a multiple: nothing
  EXPECT_EQ(bits.BitCount(), 14u);
  bits.Pad(8, 1);
  EXPECT_EQ(bits.BitCount(), 15u);
}

TEST(CBitStream, AppendHexRefusesWhatIsNotHex) {
  CBitStream bits;
  EXPECT_THROW(bits.AppendHex("ABC"), CGeneralException);
  EXPECT_THROW(bits.AppendHex("0G"), CGeneralException);
  EXPECT_EQ(bits.BitCount(), 0u);
  bits.AppendBits(1, 1);
  bits.AppendHex("ff");  // unaligned append shifts every octet
  EXPECT_EQ(bits.ToHex(), "FF01");
}

TEST(CBitStream, AlignedAppendHexFollowsTheOctetsThere) {
  CBitStream bits;
  bits.AppendHex("0A");
  bits.AppendHex("b0C1fE");
  EXPECT_EQ(bits.ToHex(), "0AB0C1FE");
  EXPECT_EQ(bits.BitCount(), 32u);
  EXPECT_THROW(bits.AppendHex("00x0"), CGeneralException);  // a bad digit appends nothing
  EXPECT_EQ(bits.ToHex(), "0AB0C1FE");
}

TEST(CBitStream, ReadSkipsFillBitsAndStopsAtTheData) {
  const std::vector<uint8_t> octets = {0x99, 0xC2, 0xE2, 0x31};  // 0x99 belongs to a header
  CBitStream bits;
  size_t position = 1;
  bits.Read(3, 7, octets, position, 1);
  EXPECT_EQ(bits.DecodeSeptets(), "abc");
  EXPECT_EQ(position, 4u);

  CBitStream tooShort;
  position = 1;
  try {
    tooShort.Read(4, 8, octets, position, 0);
    FAIL();
  } catch (const CGeneralException& e) {
    EXPECT_EQ(e.GetDescription(), "PDU too short: need 5 octets, have 4");
  }
}

// Read against a bit-by-bit reference: every layout of 7- and 8-bit units after 0 to 7 fill
// bits, into an empty stream and behind bits already held (aligned or not), at edge lengths.
// The octets given end exactly with the data, so a read beyond them shows under the sanitizers.
TEST(CBitStream, ReadGivesTheSameBitsForEveryAlignment) {
  std::vector<uint8_t> octets(144);
  for (size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<uint8_t>(i * 151 + 77);
  CBitStream source;
  for (uint8_t o : octets) source.AppendBits(o, 8);
  const size_t start = 2;  // data begins behind two octets, as behind a header
  for (int held : {0, 3, 8}) {
    for (int bits : {7, 8}) {
      for (int skip = 0; skip <= 7; ++skip) {
        for (int units : {0, 1, 2, 7, 8, 9, 15, 16, 17, 152, 153, 159, 160}) {
          if (static_cast<size_t>(units * bits + skip) > (octets.size() - start) * 8) continue;
          CBitStream expected;
          expected.AppendBits(0x5A, held);
          size_t index = start * 8 + static_cast<size_t>(skip);
          for (int b = 0; b < units * bits; ++b) expected.AppendBits(source.ReadBits(index, 1), 1);

          const size_t needed = static_cast<size_t>(units * bits + skip + 7) / 8;
          const std::vector<uint8_t> exact(octets.begin(),
                                           octets.begin() + static_cast<long>(start + needed));
          CBitStream read;
          read.AppendBits(0x5A, held);
          size_t position = start;
          read.Read(units, bits, exact, position, skip);
          const std::string at = "held " + std::to_string(held) + ", " + std::to_string(units) +
                                 " x " + std::to_string(bits) + " bits after " +
                                 std::to_string(skip);
          EXPECT_EQ(read.BitCount(), expected.BitCount()) << at;
          EXPECT_EQ(read.ToHex(), expected.ToHex()) << at;
          EXPECT_EQ(read.DecodeSeptets(), expected.DecodeSeptets()) << at;
          EXPECT_EQ(position, start + needed) << at;
        }
      }
    }
  }
}

}  // namespace
