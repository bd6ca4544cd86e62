#include "gsm/pdu/CBitStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/errors/CGeneralException.h"

namespace {

TEST(CBitStream, AppendsAndReadsLeastSignificantBitFirst) {
  CBitStream bits;
  bits.AppendBits(0x5, 3);   // 101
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

}  // namespace
