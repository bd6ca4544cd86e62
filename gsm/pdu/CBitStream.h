#pragma once
// A sequence of bits, first bit first, packed into octets from the least significant bit up:
// the user data of a PDU as 7-bit septets or 8-bit octets. Not thread-safe; one owner.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/pdu/CPduUserData.h"

class CBitStream : public CPduUserData {
 public:
  std::string ToHex() const override;
  void Read(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets, size_t& position,
            int skipBits) override;

  // Appends the `count` (at most 32) lowest bits of `value`, least significant first.
  void AppendBits(uint32_t value, int count);
  // Reads `count` (at most 32) bits from `index`, the first read bit being the least
  // significant, and moves the index on. Reading past the end throws std::out_of_range.
  uint32_t ReadBits(size_t& index, int count) const;
  size_t BitCount() const { return m_bitCount; }
  // Appends 0 bits until BitCount() + extra is a multiple of `multiple`.
  void Pad(int multiple, int extra);
  // Appends every pair of hex digits as one octet. Throws CGeneralException (E_FAIL) on a
  // character that is no hex digit or an odd number of digits, appending nothing then.
  void AppendHex(std::string_view hex);
  // One character per whole group of 7 bits from the start, its code being the group's value.
  std::string DecodeSeptets() const;
  // The octets so far; a last incomplete octet has its missing high bits 0.
  const std::vector<uint8_t>& Octets() const { return m_octets; }

 private:
  std::vector<uint8_t> m_octets;
  size_t m_bitCount = 0;
};
