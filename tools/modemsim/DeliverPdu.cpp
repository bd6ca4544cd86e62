/*
 * Turns a UTF-8 text into the hex PDUs of one or more delivered messages, and builds status
 * reports. The text is decoded to characters, each character becomes a unit of septets or UTF-16
 * octets, the units are dealt out to parts, and each part is packed and wrapped in the address,
 * time stamp and length fields. Units are not split between parts, so an escape pair or a
 * surrogate pair stays together. The functions share no state; what varies comes in through the
 * settings.
 */
#include "tools/modemsim/DeliverPdu.h"

#include <cstdint>
#include <stdexcept>

namespace tools::modemsim {
namespace {

// The GSM 7-bit default alphabet by code, and its extension table (after the escape 0x1B).
const char32_t kBasic[128] = {
    U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç',  U'\n', U'Ø', U'ø',   U'\r', U'Å',
    U'å', U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ',  U'Θ',  U'Ξ', 0xFFFF, U'Æ',  U'æ',
    U'ß', U'É', U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(',  U')', U'*',   U'+',  U',',
    U'-', U'.', U'/', U'0', U'1', U'2', U'3', U'4', U'5', U'6',  U'7',  U'8', U'9',   U':',  U';',
    U'<', U'=', U'>', U'?', U'¡', U'A', U'B', U'C', U'D', U'E',  U'F',  U'G', U'H',   U'I',  U'J',
    U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R', U'S', U'T',  U'U',  U'V', U'W',   U'X',  U'Y',
    U'Z', U'Ä', U'Ö', U'Ñ', U'Ü', U'§', U'¿', U'a', U'b', U'c',  U'd',  U'e', U'f',   U'g',  U'h',
    U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',  U's',  U't', U'u',   U'v',  U'w',
    U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à'};
const std::pair<char32_t, uint8_t> kExtension[] = {
    {U'\f', 0x0A}, {U'^', 0x14}, {U'{', 0x28}, {U'}', 0x29}, {U'\\', 0x2F},
    {U'[', 0x3C},  {U'~', 0x3D}, {U']', 0x3E}, {U'|', 0x40}, {U'€', 0x65}};

std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length of the sequence. A continuation byte
    // (10xxxxxx) in this place matches no case, gets 0 and is refused.
    const int length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || i + length > text.size()) throw std::invalid_argument("not UTF-8");
    // The mask strips the length bits from the lead byte. For C3 A9 the length is 2, the mask 0x1F
    // leaves 3, and adding the low six bits of A9 (0x29) gives 0xE9, é.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) throw std::invalid_argument("not UTF-8");
      c = (c << 6) | (next & 0x3F);
    }
    out += c;
    i += length;
  }
  return out;
}

// The codes of one character: one, or the escape and an extension code.
std::vector<uint8_t> Gsm7Codes(char32_t c) {
  // The slot at 0x1B holds the noncharacter 0xFFFF, so an ordinary character is not mapped to the
  // bare escape code.
  for (uint8_t code = 0; code < 128; ++code) {
    if (kBasic[code] == c) return {code};
  }
  for (const auto& [character, code] : kExtension) {
    if (character == c) return {0x1B, code};
  }
  throw std::invalid_argument("character outside the GSM 7-bit alphabet");
}

std::string Hex(const std::vector<uint8_t>& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t o : octets) {
    hex += kDigits[o >> 4];
    hex += kDigits[o & 0xF];
  }
  return hex;
}

std::string Digits(const std::string& number) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

// Semi-octets: digit pairs swapped, an odd count padded with F.
std::string Swap(std::string digits) {
  // "12345" becomes "12345F" and then "2143F5".
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i + 1 < digits.size(); i += 2) std::swap(digits[i], digits[i + 1]);
  return digits;
}

// The length counts digits, without the type octet or the F: "+12345" gives "05", "91", "2143F5".
std::string Address(const std::string& number) {
  const std::string digits = Digits(number);
  return Hex({static_cast<uint8_t>(digits.size())}) + (number.rfind('+', 0) == 0 ? "91" : "81") +
         Swap(digits);
}

// Here the length counts octets and includes the type octet, unlike in Address: 12 digits give 1 +
// 6 = "07". Without digits a zero length stands alone, with no type after it.
std::string ServiceCentre(const DeliverSettings& s) {
  const std::string digits = Digits(s.serviceCentre);
  if (digits.empty()) return "00";
  return Hex({static_cast<uint8_t>(1 + (digits.size() + 1) / 2)}) + "91" + Swap(digits);
}

// The sign of the zone is the 8 bit of its tens digit: -20 quarters give "A0", +4 give "04", and
// the swap turns them into "0A" and "40". The clock needs an even number of digits, or the pairs
// shift.
std::string TimeStamp(const DeliverSettings& s) {
  const int zone = s.zoneQuarters < 0 ? -s.zoneQuarters : s.zoneQuarters;
  const std::string zoneDigits = {"0123456789ABCDEF"[zone / 10 + (s.zoneQuarters < 0 ? 8 : 0)],
                                  static_cast<char>('0' + zone % 10)};
  return Swap(s.clock + zoneDigits);
}

// Septets packed into octets, least significant bits first.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& septets) {
  std::vector<uint8_t> octets((septets.size() * 7 + 7) / 8, 0);
  for (size_t i = 0; i < septets.size(); ++i) {
    const size_t bit = i * 7;
    octets[bit / 8] |= static_cast<uint8_t>(septets[i] << (bit % 8));
    // A septet that starts at bit 0 or 1 of an octet fits in it whole. Skipping the carry then
    // also prevents a write past the end: the eighth septet starts at bit 49 and ends in the last
    // of seven octets.
    if (bit % 8 > 1) octets[bit / 8 + 1] |= static_cast<uint8_t>(septets[i] >> (8 - bit % 8));
  }
  return octets;
}

// 5 octets follow the first; element 0 is the 8-bit concatenation reference, with 3 octets of
// data. Parts count from 1, and the reference is cut to its low 8 bits.
std::vector<uint8_t> ConcatHeader(int reference, size_t count, size_t part) {
  return {0x05,
          0x00,
          0x03,
          static_cast<uint8_t>(reference),
          static_cast<uint8_t>(count),
          static_cast<uint8_t>(part)};
}

// The length is passed in because it counts septets for 7-bit text but octets for UCS2; 8 septets
// pack into 7 octets, so the size of userData would not do.
std::string DeliverPdu(const std::string& originator, const DeliverSettings& s, bool unicode,
                       const std::vector<uint8_t>& header, size_t length,
                       const std::vector<uint8_t>& userData) {
  const uint8_t first = header.empty() ? 0x04 : 0x44;  // no more messages; header present
  return ServiceCentre(s) + Hex({first}) + Address(originator) + "00" + (unicode ? "08" : "00") +
         TimeStamp(s) + Hex({static_cast<uint8_t>(length)}) + Hex(userData);
}

}  // namespace

std::vector<std::string> DeliverPdus(const std::string& originator, const std::string& text,
                                     bool unicode, const DeliverSettings& settings) {
  const std::u32string characters = DecodeUtf8(text);
  // Each character as its units (septets or UTF-16 octet pairs), kept whole across parts.
  std::vector<std::vector<uint8_t>> units;
  size_t total = 0;
  for (char32_t c : characters) {
    std::vector<uint8_t> unit;
    if (!unicode) {
      unit = Gsm7Codes(c);
    } else if (c < 0x10000) {
      unit = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    } else {
      // A surrogate pair: U+1F600 gives v = 0xF600, so high is 0xD83D and low is 0xDE00.
      const char32_t v = c - 0x10000;
      const char32_t high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
      unit = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high),
              static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low)};
    }
    total += unit.size();
    units.push_back(std::move(unit));
  }
  // A message holds 140 octets, or 160 septets. The part header takes 6 octets, or 7 septets,
  // which leaves 134 and 153.
  const size_t single = unicode ? 140 : 160;
  const size_t perPart = unicode ? 134 : 153;
  std::vector<std::vector<uint8_t>> parts(1);
  for (const auto& unit : units) {
    // The total decides first, so 160 septets stay in one part while 161 plain characters become
    // 153 and 8. An escape pair after 152 septets moves whole to the next part. An empty text
    // still gives one PDU, of length 0.
    if (total > single && parts.back().size() + unit.size() > perPart) parts.emplace_back();
    parts.back().insert(parts.back().end(), unit.begin(), unit.end());
  }
  std::vector<std::string> pdus;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<uint8_t> header;
    // The header names the number of parts, so it can be built only after the text has been dealt
    // out.
    if (parts.size() > 1) header = ConcatHeader(settings.concatReference, parts.size(), i + 1);
    if (unicode) {
      std::vector<uint8_t> data = header;
      data.insert(data.end(), parts[i].begin(), parts[i].end());
      pdus.push_back(DeliverPdu(originator, settings, true, header, data.size(), data));
      continue;
    }
    // The header takes whole septets: 6 octets and a fill bit are 7 septets.
    const size_t headerSeptets = header.empty() ? 0 : 7;
    std::vector<uint8_t> septets(headerSeptets, 0);
    septets.insert(septets.end(), parts[i].begin(), parts[i].end());
    std::vector<uint8_t> data = Pack(septets);
    // The seven zero septets reserve 49 bits and the header fills 48 of them. The text starts at
    // bit 1 of the seventh octet, so this copy leaves it alone.
    std::copy(header.begin(), header.end(), data.begin());
    pdus.push_back(DeliverPdu(originator, settings, false, header, septets.size(), data));
  }
  return pdus;
}

std::string StatusReportPdu(int reference, int status, const std::string& recipient,
                            const DeliverSettings& settings) {
  return StatusReportPduToAddress(reference, status, Address(recipient), settings);
}

std::string StatusReportPduToAddress(int reference, int status, const std::string& addressField,
                                     const DeliverSettings& settings) {
  // The same stamp serves as the service-centre time and as the discharge time of the report.
  const std::string time = TimeStamp(settings);
  return ServiceCentre(settings) + "06" + Hex({static_cast<uint8_t>(reference)}) + addressField +
         time + time + Hex({static_cast<uint8_t>(status)});
}

}  // namespace tools::modemsim
