#pragma once
// The user-data part of a PDU: what it writes into a PDU being built, and how it reads itself
// from the octets of a PDU being parsed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class CPduUserData {
 public:
  virtual ~CPduUserData() = default;

  // The content as upper-case hex, two digits per octet.
  virtual std::string ToHex() const = 0;

  // Fills the object from received octets, starting at `position` (an octet index, moved on
  // behind the last octet touched): `skipBits` bits are passed over first, then `unitCount`
  // units of `bitsPerUnit` bits are taken. Never reads outside `octets`: when they end too
  // early it throws CGeneralException "PDU too short: need N octets, have M".
  virtual void Read(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets,
                    size_t& position, int skipBits) = 0;
};

// Throws the error for a PDU that ends before `needed` octets.
[[noreturn]] void ThrowPduTooShort(size_t needed, size_t have);
