/*
 * Converts message content to and from its payload text, and UTF-16 text to and from hex digits.
 * FormatMessageData chooses between the plain and structured forms, and ParseMessageData uses
 * IsStructuredForm to decide which one it has been given. The two hex functions work apart from
 * these, on fixed groups of four digits per unit. No state is kept between calls.
 */
#include "foundation/payload/MessagePayload.h"

#include <cctype>
#include <cstdio>

#include "foundation/util/StringUtils.h"

bool IsStructuredForm(const std::string& payload) {
  for (const char* name : {"DCS=", "UDH=", "UD="}) {
    if (payload.rfind(name, 0) == 0) return true;
  }
  return false;
}

std::string FormatMessageData(const std::string& userData, const std::string& userDataHeader,
                              int32_t dataCodingScheme) {
  if (userDataHeader.empty() && dataCodingScheme == 0) return userData;
  char dcs[16];
  // 8 gives "08" and 511 gives "1FF". A negative value prints as eight digits, which still fit the
  // array.
  std::snprintf(dcs, sizeof dcs, "%02X", static_cast<unsigned>(dataCodingScheme));
  return "DCS=" + std::string(dcs) + ";UDH=" + userDataHeader + ";UD=" + userData;
}

void ParseMessageData(const std::string& payload, std::string& userData,
                      std::string& userDataHeader, int32_t& dataCodingScheme) {
  if (!IsStructuredForm(payload)) {
    userData = payload;
    userDataHeader.clear();
    return;
  }
  // The fields before the user data; the user data itself may hold any text, names included.
  const size_t ud = payload.rfind("UD=", 0) == 0 ? 0 : payload.find(";UD=");
  const std::string fields = ud == std::string::npos ? payload : payload.substr(0, ud);
  // Searched only in the part before the user data, so a "DCS=" inside the message text is not
  // taken for the field.
  const std::string dcs = GetNamedValue(fields, "DCS");
  if (!dcs.empty() && HexDigitValue(dcs[0]) >= 0) {
    uint32_t value = 0;
    for (size_t i = 0; i < dcs.size() && HexDigitValue(dcs[i]) >= 0; ++i) {
      value = value * 16 + static_cast<uint32_t>(HexDigitValue(dcs[i]));
    }
    dataCodingScheme = static_cast<int32_t>(value);
  }
  userDataHeader = GetNamedValue(fields, "UDH");
  // Skips "UD=" at the start, or ";UD=" further on: in "DCS=08;UDH=;UD=0041" the mark is at 11 and
  // the user data starts at 15.
  userData = ud == std::string::npos ? std::string() : payload.substr(ud == 0 ? 3 : ud + 4);
  if (userData.empty() && userDataHeader.empty()) userData = payload;
}

std::string UnicodeToHex(const std::u16string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(text.size() * 4, '\0');
  char* out = hex.data();
  for (const char16_t unit : text) {
    *out++ = kDigits[(unit >> 12) & 0xF];
    *out++ = kDigits[(unit >> 8) & 0xF];
    *out++ = kDigits[(unit >> 4) & 0xF];
    *out++ = kDigits[unit & 0xF];
  }
  return hex;
}

std::u16string HexToUnicode(const std::string& hex) {
  const size_t units = hex.size() / 4;
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    const char* group = hex.data() + i * 4;
    const int d0 = HexDigitValue(group[0]), d1 = HexDigitValue(group[1]);
    const int d2 = HexDigitValue(group[2]), d3 = HexDigitValue(group[3]);
    // HexDigitValue is negative for a character that is no digit, and the sign bit survives the
    // OR, so one test covers all four.
    if ((d0 | d1 | d2 | d3) >= 0) {
      text[i] = static_cast<char16_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
      continue;
    }
    // A group that is not four digits is read as %x reads it.
    size_t k = 0;
    while (k < 4 && std::isspace(static_cast<unsigned char>(group[k]))) ++k;
    // " 4G1" skips the blank, reads 4 and stops at G, giving unit 0004.
    uint32_t value = 0;
    for (; k < 4 && HexDigitValue(group[k]) >= 0; ++k) {
      value = value * 16 + static_cast<uint32_t>(HexDigitValue(group[k]));
    }
    text[i] = static_cast<char16_t>(value & 0xFFFF);
  }
  return text;
}
