/*
 * Takes a submit in hex apart again, so that tests can compare its fields. ReadSubmit moves one
 * position through the octets in wire order, and lengths and flags already read decide where the
 * next field starts, so the steps cannot be reordered. Access through at() turns a PDU that ends
 * early into std::out_of_range.
 */
#include "gsm/pdu/testing/SubmitReader.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "gsm/pdu/CBitStream.h"

namespace gsm::testing {

namespace {

// The low nibble comes first and nibbles above 9 are skipped as filler: octets 21 F3 with a count
// of 4 give "123".
std::string Digits(const std::vector<uint8_t>& o, size_t at, int count) {
  std::string digits;
  for (int i = 0; i < count; ++i) {
    const uint8_t v = o.at(at + static_cast<size_t>(i / 2));
    const int nibble = i % 2 ? v >> 4 : v & 0x0F;
    if (nibble < 10) digits += static_cast<char>('0' + nibble);
  }
  return digits;
}

}  // namespace

Submit ReadSubmit(const std::string& hex) {
  std::vector<uint8_t> o;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    o.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  Submit s;
  const size_t smscLength = o.at(0);
  if (smscLength > 1) s.smsc = Digits(o, 2, static_cast<int>(smscLength - 1) * 2);
  size_t p = 1 + smscLength;
  s.firstOctet = o.at(p++);
  ++p;  // message reference
  const int digits = o.at(p++);
  s.typeOfAddress = o.at(p++);
  s.number = Digits(o, p, digits);
  // Rounds up to whole octets: 11 digits take 6.
  p += static_cast<size_t>(digits + 1) / 2;
  ++p;  // protocol identifier
  s.dataCodingScheme = o.at(p++);
  if ((s.firstOctet & 0x18) == 0x10) ++p;  // relative validity period
  int length = o.at(p++);
  const bool septets = (s.dataCodingScheme & 0x0C) == 0;
  int fill = 0;
  if (s.firstOctet & 0x40) {
    const int udhl = o.at(p);
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i <= udhl; ++i) {
      const uint8_t v = o.at(p + static_cast<size_t>(i));
      s.header += kDigits[v >> 4];
      s.header += kDigits[v & 0x0F];
    }
    const int headerBits = (udhl + 1) * 8;
    fill = septets ? (7 - headerBits % 7) % 7 : 0;
    // A 6-octet header has 48 bits and 1 fill bit, so it uses 7 septets, and a length of 160
    // leaves 153 for the text.
    length -= (headerBits + fill) / (septets ? 7 : 8);
    p += static_cast<size_t>(udhl + 1);
  }
  if (length < 0) throw std::out_of_range("header longer than the user data");
  CBitStream data;
  try {
    data.Read(length, septets ? 7 : 8, o, p, fill);
  } catch (...) {
    throw std::out_of_range("user data beyond the PDU");
  }
  s.text = septets ? data.DecodeSeptets() : data.ToHex();
  return s;
}

}  // namespace gsm::testing
