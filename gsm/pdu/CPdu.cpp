/*
 * Turns message fields into the hex text of an SMS PDU and such text back into fields. Build
 * checks its input first, then writes the SMSC field followed by the message itself, whose length
 * is reported without the SMSC field. Parse converts the hex to octets, resets the fields and
 * passes one position through the field readers, each of which checks what is left and moves the
 * position past its field. Their order is therefore the order of the PDU, and the coding scheme
 * must be known before the user data can be unpacked.
 */
#include "gsm/pdu/CPdu.h"

#include <algorithm>
#include <cctype>

#include "foundation/errors/CGeneralException.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPduDeliveryReport.h"
#include "gsm/pdu/GSMAlphabet.h"

namespace {

constexpr int kMaxAddressLength = 50;   // longest number field accepted when parsing
constexpr size_t kMaxBuildDigits = 20;  // an address field holds at most 10 octets of digits
constexpr int kProtocolErrorBadNumber = 28;

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Has to come before octets are indexed directly, since indexing a span does not check the range.
// CBitStream::Read makes the same check itself.
void Need(std::span<const uint8_t> octets, size_t position, size_t count) {
  if (position > octets.size() || octets.size() - position < count) {
    ThrowPduTooShort(position + count, octets.size());
  }
}

// The digits of a number in semi-octets, the pair of every two digits swapped and an odd
// count filled with 'F' (12345 becomes 2143F5).
void AppendSemiOctets(std::string& out, std::string_view digits) {
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(i + 1 < digits.size() ? digits[i + 1] : 'F');
    out.push_back(digits[i]);
  }
}

// AppendSemiOctets copies characters straight into the hex text, so anything but a digit has to be
// stopped here. An empty number passes, which is how a missing SMSC number gets through.
void CheckDigits(std::string_view number, const char* what) {
  for (char c : number) {
    if (c < '0' || c > '9') {
      throw CProtocolException(
          "Invalid character '" + std::string(1, c) + "' in " + what + " " + std::string(number),
          E_FAIL, kProtocolErrorBadNumber);
    }
  }
  if (number.size() > kMaxBuildDigits) {
    std::string label(what);
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    throw CProtocolException(label + " too long for a PDU: " + std::to_string(number.size()) +
                                 " digits, at most " + std::to_string(kMaxBuildDigits),
                             E_FAIL, kProtocolErrorBadNumber);
  }
}

// Nibbles from 10 to 15 add nothing, so the text can be shorter than the digit count in the PDU.
void AppendDigitNibble(std::string& out, unsigned nibble) {
  if (nibble < 10) out.push_back(static_cast<char>('0' + nibble));  // the 'F' filler is dropped
}

}  // namespace

// The first octet gives the number of header octets behind it, then elements of id, length and
// value follow. In 05 00 03 2A 02 01 the element has id 0 and length 3: part 1 of 2 with reference
// 0x2A.
std::optional<CPduConcatenation> FindConcatenation(std::span<const uint8_t> header) {
  if (header.empty()) return std::nullopt;
  // The walk stops at the shorter of the declared length and the octets really there.
  const size_t end = std::min(header.size(), static_cast<size_t>(header[0]) + 1);
  std::optional<CPduConcatenation> found;
  size_t i = 1;
  // An element that runs past the header ends the walk: nothing behind it can be located.
  while (i + 2 <= end && i + 2 + header[i + 1] <= end) {
    const uint8_t id = header[i];
    const size_t length = header[i + 1];
    const uint8_t* value = header.data() + i + 2;
    std::optional<CPduConcatenation> element;
    if (id == 0x00 && length == 3) {
      element = CPduConcatenation{value[0], value[1], value[2], false};
    } else if (id == 0x08 && length == 4) {
      // The 16-bit reference has its high octet first: 01 02 is 258.
      element = CPduConcatenation{value[0] << 8 | value[1], value[2], value[3], true};
    }
    // A count of 0, a part number of 0 or one above the count: the element is ignored. Of
    // several concatenation elements (either reference size) the last one counts.
    if (element && element->total != 0 && element->sequence != 0 &&
        element->sequence <= element->total) {
      found = element;
    }
    // Elements with other ids are passed over by their length. The step is at least 2, so the walk
    // ends even with empty elements.
    i += 2 + length;
  }
  return found;
}

// Nothing is checked here; Build rejects an empty or malformed number and a type outside 0 to 255.
void CPdu::SetNumber(std::string number, int typeOfAddress) {
  m_number = std::move(number);
  m_typeOfAddress = typeOfAddress;
}

// Maps a data coding scheme to the alphabet that decides whether user data is read as 7-bit or
// 8-bit units.
int CPdu::AlphabetOf(uint8_t dcs) {
  if ((dcs & 0x80) == 0) {
    // General data coding and automatic-deletion groups share the layout.
    if (dcs & 0x20) return kAlphabetCompressed;
    // Bits 2 and 3 are returned as they are, so the alphabet constants must keep the numbers used
    // in the PDU: 0x04 gives 1, 0x08 gives 2, and 0x0C gives 3, which is reserved.
    const int alphabet = (dcs >> 2) & 3;
    return alphabet == 3 ? kAlphabetGSM7 : alphabet;  // reserved codings read as the default
  }
  switch (dcs & 0xF0) {
    case 0xE0:
      return kAlphabetUCS2;  // message waiting indication, store, UCS2
    case 0xF0:
      return (dcs & 0x04) ? kAlphabet8Bit : kAlphabetGSM7;  // data coding / message class
    default:
      return kAlphabetGSM7;  // message waiting (GSM 7-bit) and reserved groups
  }
}

// All checks run before the first digit is written, so the caller gets either a complete PDU or an
// exception. The object itself is not changed.
CPdu::Built CPdu::Build() const {
  if (m_number.empty()) throw CProtocolException("Number not set in PDU", E_FAIL, 28);
  CheckDigits(m_number, "number");
  if (m_typeOfAddress < 0 || m_typeOfAddress > 255) {
    throw CProtocolException("Invalid type of address " + std::to_string(m_typeOfAddress), E_FAIL,
                             kProtocolErrorBadNumber);
  }
  std::string_view smsc = m_smscNumber;
  // A leading '+' is dropped for the SMSC number only, as its type is always written as
  // international. In m_number a '+' fails the digit check, its type being given separately.
  if (!smsc.empty() && smsc.front() == '+') smsc.remove_prefix(1);
  CheckDigits(smsc, "SMSC number");

  const std::string userHex = m_userData ? m_userData->ToHex() : std::string();
  const int octets = static_cast<int>(userHex.size() / 2);
  // -1 means no length was set, and the octet count is used. Packed septets need an explicit
  // length because octets cannot tell it: 7 octets may hold 7 or 8 septets.
  const int length = m_userDataLength == -1 ? octets : m_userDataLength;
  // The septet limit applies only to a length that was set; without one, the length is the octet
  // count, which has its own limit.
  if (octets > kMaxUserDataOctets || length < 0 ||
      (GetAlphabet() == kAlphabetGSM7 && m_userDataLength != -1 && length > kMaxUserDataSeptets)) {
    throw CGeneralException("User data too long for one PDU: " + std::to_string(octets) +
                                " octets (length " + std::to_string(length) + "), at most " +
                                std::to_string(kMaxUserDataOctets) + " octets or " +
                                std::to_string(kMaxUserDataSeptets) + " septets",
                            E_FAIL);
  }

  Built built;
  std::string& hex = built.hex;
  hex.reserve(32 + m_number.size() + smsc.size() + userHex.size());
  if (smsc.empty()) {
    hex += "00";
  } else {
    // This length counts octets including the type of address, so 11 digits give 6 + 1 = 7. The
    // length of the destination number below counts digits instead.
    AppendHexOctet(hex, static_cast<unsigned>((smsc.size() + 1) / 2 + 1));
    AppendHexOctet(hex, kTypeOfAddressInternational);
    AppendSemiOctets(hex, smsc);
  }
  // Marks where the SMSC field ends, so that tpduLength can leave it out.
  const size_t tpduStart = hex.size();
  // The fields below always include a one-octet validity period, so the first octet has to
  // announce the relative format.
  AppendHexOctet(hex, m_firstOctet);
  hex += "00";  // message reference: the device assigns it
  // Digits without the filler: 12345 is written with length 5 although 3 octets follow.
  AppendHexOctet(hex, static_cast<unsigned>(m_number.size()));
  AppendHexOctet(hex, static_cast<unsigned>(m_typeOfAddress));
  AppendSemiOctets(hex, m_number);
  hex += "00";  // protocol identifier
  AppendHexOctet(hex, m_dataCodingScheme);
  hex += "AA";  // relative validity period: 4 days
  AppendHexOctet(hex, static_cast<unsigned>(length));
  hex += userHex;
  built.tpduLength = static_cast<int>((hex.size() - tpduStart) / 2);
  return built;
}

// A bad digit throws before the fields are reset, so they still describe the previous PDU while
// m_octets is already overwritten. A later failure leaves the fields read up to that point.
void CPdu::Parse(std::string_view hex) {
  while (!hex.empty() && IsBlank(hex.front())) hex.remove_prefix(1);
  while (!hex.empty() && IsBlank(hex.back())) hex.remove_suffix(1);

  m_octets.resize(hex.size() / 2);  // a last single digit is ignored
  for (size_t i = 0; i < m_octets.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      const size_t at = high < 0 ? 2 * i : 2 * i + 1;
      // The position counts from the first character after the leading blanks.
      throw CGeneralException("Invalid hex digit '" + std::string(1, hex[at]) + "' at position " +
                                  std::to_string(at) + " of PDU",
                              E_FAIL);
    }
    m_octets[i] = static_cast<uint8_t>(high << 4 | low);
  }

  // Everything is reset because not every PDU fills every field; values of the previous message
  // would otherwise show through.
  m_userData.reset();
  m_userDataHeader.reset();
  m_number.clear();
  m_typeOfAddress = kTypeOfAddressInternational;
  m_firstOctet = 0;
  m_dataCodingScheme = 0;
  m_timestamp.clear();
  m_userDataLength = -1;
  m_messageReference = 0;
  m_timeZoneQuarters = 0;
  m_listingPrefix = false;

  const std::span<const uint8_t> octets(m_octets);
  size_t pos = 0;
  // Some devices list PDUs behind four octets 00 00 00 FF.
  if (octets.size() >= 4 && octets[0] == 0 && octets[1] == 0 && octets[2] == 0 &&
      octets[3] == 0xFF) {
    // Without this skip the first 00 would pass for an empty SMSC field and the second for the
    // first octet of the message.
    pos = 4;
    m_listingPrefix = true;
  }
  m_smscNumber = ExtractSMSCNumberField(octets, pos);
  Need(octets, pos, 1);
  m_firstOctet = octets[pos++];
  const int type = GetMessageType();
  // Other message types are no error: the SMSC number and first octet are kept, and the rest stays
  // at its reset values.
  if (type != kPduDeliver && type != kPduStatusReport) return;
  if (type == kPduStatusReport) {
    // Only a status report has a message reference here, in front of the number.
    Need(octets, pos, 1);
    m_messageReference = octets[pos++];
  }
  // Also sets m_typeOfAddress.
  m_number = ExtractSenderNumberField(octets, pos);
  if (type == kPduDeliver) {
    Need(octets, pos, 2);
    ++pos;  // protocol identifier
    m_dataCodingScheme = octets[pos++];
    ParseTimestamp(octets, pos);
    // A message that ends right behind its timestamp is accepted and leaves m_userData null.
    if (pos < octets.size()) ParseDeliverUserData(octets, pos);
  } else {
    ParseTimestamp(octets, pos);
    auto report = std::make_unique<CPduDeliveryReport>();
    // Behind the listing prefix the report carries one octet, not a discharge time.
    report->ReadStatus(0, 8, octets, pos, 0, !m_listingPrefix);
    // Stored only after reading succeeded, so a truncated report leaves m_userData null.
    m_userData = std::move(report);
  }
}

// The octets come as year, month, day, hour, minute, second and zone. 42 10 51 21 03 54 becomes
// "15/01/24 12:30:45".
void CPdu::ParseTimestamp(std::span<const uint8_t> octets, size_t& pos) {
  Need(octets, pos, 7);
  const uint8_t* t = octets.data() + pos;
  // Day, month, year, then the time; each octet holds two digits, the low semi-octet first.
  static constexpr int kOrder[6] = {2, 1, 0, 3, 4, 5};
  static constexpr char kSeparators[6] = {'/', '/', ' ', ':', ':', '\0'};
  m_timestamp.clear();
  for (int i = 0; i < 6; ++i) {
    const uint8_t v = t[kOrder[i]];
    m_timestamp.push_back(static_cast<char>('0' + (v & 0x0F)));
    m_timestamp.push_back(static_cast<char>('0' + (v >> 4)));
    if (kSeparators[i]) m_timestamp.push_back(kSeparators[i]);
  }
  // Zone: quarters of an hour, tens digit in the low semi-octet whose bit 3 is the sign.
  const uint8_t zone = t[6];
  // 0x80 is 8 quarters, or +2 hours. 0x4A has the sign bit set and 2 as its tens digit, so it is
  // -24 quarters, or -6 hours.
  const int quarters = (zone & 0x07) * 10 + (zone >> 4);
  m_timeZoneQuarters = (zone & 0x08) ? -quarters : quarters;
  pos += 7;
}

// The caller makes sure that at least the length octet is there. That length counts septets for
// the GSM 7-bit alphabet and octets otherwise, and it includes the header.
void CPdu::ParseDeliverUserData(std::span<const uint8_t> octets, size_t& pos) {
  int length = octets[pos++];
  const int bits = GetAlphabet() == kAlphabetGSM7 ? 7 : 8;
  int fill = 0;
  if (m_firstOctet & kFirstOctetHeaderIndicator) {
    Need(octets, pos, 1);
    // The position is not moved, so the length octet becomes the first octet of the stored header,
    // where FindConcatenation expects it.
    const int headerLength = octets[pos];
    auto header = std::make_unique<CBitStream>();
    header->Read(headerLength + 1, 8, octets, pos, 0);
    const int headerBits = (headerLength + 1) * 8;
    // Text behind a header starts on a septet boundary counted from the start of the header. A
    // 6-octet header has 48 bits, so 1 fill bit follows and the two take up 7 septets; a length of
    // 160 leaves 153 for the text.
    if (bits == 7) fill = (7 - headerBits % 7) % 7;
    const int units = (fill + headerBits) / bits;
    // Keeps the remaining length from going negative.
    if (units > length) {
      throw CGeneralException("User-data header longer than the user data: header of " +
                                  std::to_string(headerLength + 1) + " octets, user-data length " +
                                  std::to_string(length),
                              E_FAIL);
    }
    length -= units;
    m_userDataHeader = std::move(header);
  }
  auto data = std::make_unique<CBitStream>();
  // Reading the header left the position on the octet that begins with the fill bits, so they are
  // skipped here.
  data->Read(length, bits, octets, pos, fill);
  m_userData = std::move(data);
}

// The length counts octets including the type of address, which is why the digit loop starts at 1.
// 03 91 21 F3 gives "123"; the type is skipped and not kept.
std::string CPdu::ExtractSMSCNumberField(std::span<const uint8_t> octets, size_t& pos) {
  Need(octets, pos, 1);
  const int length = octets[pos++];
  if (length == 0) return {};
  if (length > kMaxAddressLength) {
    throw CGeneralException("CPdu::ExtractSMSCNumberField - Number too long", E_FAIL);
  }
  Need(octets, pos, static_cast<size_t>(length));
  ++pos;  // type of address
  std::string number;
  for (int i = 1; i < length; ++i) {
    const uint8_t v = octets[pos++];
    AppendDigitNibble(number, v & 0x0F);
    AppendDigitNibble(number, v >> 4);
  }
  return number;
}

// Unlike the SMSC field, the length here counts semi-octets and leaves out the type of address.
std::string CPdu::ExtractSenderNumberField(std::span<const uint8_t> octets, size_t& pos) {
  Need(octets, pos, 2);
  const int digits = octets[pos++];
  if (digits > kMaxAddressLength) {
    throw CGeneralException("CPdu::ExtractSenderNumberField - Number too long", E_FAIL);
  }
  m_typeOfAddress = octets[pos++];
  // An odd count still takes up a whole last octet: 5 digits need 3.
  const size_t fieldOctets = static_cast<size_t>(digits + 1) / 2;
  Need(octets, pos, fieldOctets);
  std::string number;
  if ((m_typeOfAddress & 0x70) == 0x50) {
    // Alphanumeric originator: GSM 7-bit characters packed into the semi-octets.
    CBitStream packed;
    size_t at = pos;
    // Each semi-octet is 4 bits, so 11 of them hold 6 characters. Read moves a copy of the
    // position because the characters can need fewer octets than the field has: 3 semi-octets hold
    // one character in 1 octet, but the field takes 2.
    packed.Read(digits * 4 / 7, 7, octets, at, 0);
    number = GSMAlphabetToText(packed.DecodeSeptets());
  } else {
    // Even digits sit in the low semi-octet. The loop stops at the digit count, so the filler of
    // an odd number is not visited.
    for (int i = 0; i < digits; ++i) {
      const uint8_t v = octets[pos + static_cast<size_t>(i / 2)];
      AppendDigitNibble(number, (i % 2 == 0) ? (v & 0x0F) : (v >> 4));
    }
  }
  pos += fieldOctets;
  return number;
}

std::optional<CPduConcatenation> CPdu::GetConcatenation() const {
  // The cast gives null for a missing header as well as for one of another type, so both end in an
  // empty result.
  const auto* header = dynamic_cast<const CBitStream*>(m_userDataHeader.get());
  if (!header) return std::nullopt;
  return FindConcatenation(header->Octets());
}
