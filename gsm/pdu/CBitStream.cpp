/*
 * Packs bits into octets from the least significant bit up, the way GSM lays 7-bit characters into
 * a PDU, and takes them out again. AppendBits can start at any bit; AppendHex and Read handle
 * whole octets directly while the stream ends on an octet boundary and otherwise fall back on
 * AppendBits. All of them keep m_octets as long as m_bitCount rounded up to octets, with the
 * unused high bits of the last octet 0. AppendHex and Read check their input before they change
 * the stream.
 */
#include "gsm/pdu/CBitStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "foundation/errors/CGeneralException.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A 32-bit value must not be shifted by 32, so the full mask is a case of its own.
constexpr uint32_t LowMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

// Both numbers count from the start of the PDU, not from the field being read: 4 octets wanted at
// position 1 of a 4-octet PDU give "need 5 octets, have 4".
void ThrowPduTooShort(size_t needed, size_t have) {
  throw CGeneralException(
      "PDU too short: need " + std::to_string(needed) + " octets, have " + std::to_string(have),
      E_FAIL);
}

std::string CBitStream::ToHex() const {
  std::string hex;
  hex.resize(m_octets.size() * 2);
  for (size_t i = 0; i < m_octets.size(); ++i) {
    hex[2 * i] = kHexDigits[m_octets[i] >> 4];
    hex[2 * i + 1] = kHexDigits[m_octets[i] & 0x0F];
  }
  return hex;
}

void CBitStream::AppendBits(uint32_t value, int count) {
  while (count > 0) {
    const int used = static_cast<int>(m_bitCount & 7);
    // A new octet starts as 0 because the next step only ORs bits in.
    if (used == 0) m_octets.push_back(0);
    const int take = std::min(8 - used, count);
    // The mask keeps higher bits of value out of the octet. With 101 held, ten 1 bits go in as
    // five (05 becomes FD) and then five in a new octet (1F).
    m_octets.back() = static_cast<uint8_t>(m_octets.back() | ((value & LowMask(take)) << used));
    value = take >= 32 ? 0 : value >> take;
    count -= take;
    m_bitCount += static_cast<size_t>(take);
  }
}

uint32_t CBitStream::ReadBits(size_t& index, int count) const {
  // The check comes before any reading, so a throw leaves index where it was. A count of 0 right
  // at the end is allowed and gives 0.
  if (count < 0 || count > 32 || index + static_cast<size_t>(count) > m_bitCount) {
    throw std::out_of_range("CBitStream::ReadBits past the end");
  }
  uint32_t value = 0;
  int got = 0;
  while (got < count) {
    const int offset = static_cast<int>(index & 7);
    const int take = std::min(8 - offset, count - got);
    value |= ((static_cast<uint32_t>(m_octets[index >> 3]) >> offset) & LowMask(take)) << got;
    got += take;
    index += static_cast<size_t>(take);
  }
  return value;
}

void CBitStream::Pad(int multiple, int extra) {
  if (multiple <= 0) return;
  const auto m = static_cast<size_t>(multiple);
  // The extra bits are only counted, never appended: 14 bits with multiple 8 and extra 1 leave a
  // rest of 7, so a single 0 bit is added.
  const size_t rest = (m_bitCount + static_cast<size_t>(extra)) % m;
  if (rest != 0) AppendBits(0, static_cast<int>(m - rest));
}

void CBitStream::AppendHex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    throw CGeneralException(
        "Hex data has an odd number of digits (" + std::to_string(hex.size()) + ")", E_FAIL);
  }
  // Every digit is checked before the first one is stored, so that a throw leaves the stream
  // unchanged.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (HexDigitValue(hex[i]) < 0) {
      throw CGeneralException("Invalid hex digit '" + std::string(1, hex[i]) + "' at position " +
                                  std::to_string(i) + " of hex data",
                              E_FAIL);
    }
  }
  if ((m_bitCount & 7) == 0) {
    const size_t start = m_octets.size();
    m_octets.resize(start + hex.size() / 2);
    uint8_t* out = m_octets.data() + start;
    for (size_t i = 0; i < hex.size(); i += 2) {
      *out++ = static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1]));
    }
    m_bitCount += hex.size() * 4;
    return;
  }
  // Here each octet straddles two octets of the stream: a single 1 bit followed by "ff" gives FF
  // 01.
  for (size_t i = 0; i < hex.size(); i += 2) {
    AppendBits(static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1])), 8);
  }
}

std::string CBitStream::DecodeSeptets() const {
  // Counting from m_bitCount rather than from the octets keeps padding in the last octet from
  // becoming a character: 49 bits fill 7 octets but give 7 characters, not 8.
  const size_t count = m_bitCount / 7;
  std::string text;
  text.resize(count);
  uint32_t accumulator = 0;
  int held = 0;
  size_t octet = 0;
  for (size_t i = 0; i < count; ++i) {
    // One octet per turn is enough. The bits left over grow by one with each character, so after
    // seven characters 7 are held and the eighth needs no new octet.
    if (held < 7) {
      accumulator |= static_cast<uint32_t>(m_octets[octet++]) << held;
      held += 8;
    }
    text[i] = static_cast<char>(accumulator & 0x7F);
    accumulator >>= 7;
    held -= 7;
  }
  return text;
}

void CBitStream::Read(int unitCount, int bitsPerUnit, std::span<const uint8_t> octets,
                      size_t& position, int skipBits) {
  if (unitCount < 0 || bitsPerUnit < 1 || bitsPerUnit > 8 || skipBits < 0 || skipBits > 7) {
    throw CGeneralException("Invalid user-data layout: " + std::to_string(unitCount) +
                                " units of " + std::to_string(bitsPerUnit) + " bits after " +
                                std::to_string(skipBits) + " fill bits",
                            E_FAIL);
  }
  const size_t dataBits = static_cast<size_t>(unitCount) * static_cast<size_t>(bitsPerUnit);
  const size_t totalBits = dataBits + static_cast<size_t>(skipBits);
  // Fill bits count too: 3 septets after 1 fill bit are 22 bits, so 3 octets.
  const size_t needed = (totalBits + 7) / 8;
  // Position is compared first because the unsigned subtraction would wrap if it lay beyond the
  // end.
  if (position > octets.size() || octets.size() - position < needed) {
    ThrowPduTooShort(position + needed, octets.size());
  }
  const uint8_t* source = octets.data() + position;
  if ((m_bitCount & 7) == 0) {
    // Whole octets at once: octet i of the data is source bits skip + 8i .. skip + 8i + 7,
    // so behind fill bits every octet is the pair of source octets shifted once.
    const size_t whole = dataBits / 8;
    const size_t start = m_octets.size();
    // Leaves room for the incomplete last octet, so AppendBits below need not reallocate.
    m_octets.reserve(start + (dataBits + 7) / 8);
    m_octets.resize(start + whole);
    uint8_t* target = m_octets.data() + start;
    if (skipBits == 0) {
      std::copy(source, source + whole, target);
    } else {
      // Fill bits make the data reach into the octet behind each one (needed > whole), so
      // source[whole] may be read. Eight octets at a time through a 64-bit window.
      size_t i = 0;
      // The window treats the first octet in memory as the lowest, which holds on little-endian
      // machines only; elsewhere the octet loop below does all the work.
      if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= whole; i += 8) {
          uint64_t window = 0;
          std::memcpy(&window, source + i, 8);
          // The shift empties the top skipBits bits, and the ninth octet supplies them. skipBits
          // is 1 to 7 here, so the left shift stays below 64.
          window = window >> skipBits | static_cast<uint64_t>(source[i + 8]) << (64 - skipBits);
          std::memcpy(target + i, &window, 8);
        }
      }
      for (; i < whole; ++i) {
        target[i] = static_cast<uint8_t>(source[i] >> skipBits | source[i + 1] << (8 - skipBits));
      }
    }
    m_bitCount += whole * 8;
    const int rest = static_cast<int>(dataBits % 8);
    if (rest != 0) {
      uint32_t last = static_cast<uint32_t>(source[whole]) >> skipBits;
      // The next octet is read only if the remaining bits reach into it, as it may lie past the
      // end otherwise. With 5 fill bits and 4 bits left, 3 come from one octet and 1 from the
      // next.
      if (skipBits + rest > 8) last |= static_cast<uint32_t>(source[whole + 1]) << (8 - skipBits);
      AppendBits(last, rest);
    }
  } else {
    size_t bit = static_cast<size_t>(skipBits);
    size_t left = dataBits;
    while (left > 0) {
      const int offset = static_cast<int>(bit & 7);
      const int take = static_cast<int>(std::min<size_t>(static_cast<size_t>(8 - offset), left));
      // Each piece ends at a source octet boundary; AppendBits masks off the bits above take and
      // splits the piece again where the stream needs it.
      AppendBits(static_cast<uint32_t>(source[bit >> 3]) >> offset, take);
      bit += static_cast<size_t>(take);
      left -= static_cast<size_t>(take);
    }
  }
  // The position moves by whole octets, so unused bits behind the data are skipped. It stays put
  // when a check above throws.
  position += needed;
}
