/*
 * Reduces a job's stored data to 7-bit text, with one branch for each stored form: UTF-16 units,
 * hexadecimal bytes, or plain UTF-8 for every other message type.
 */
#include "plugins/tap/TapText.h"

#include "engine/EngineTypes.h"
#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"

namespace plugins::tap {

std::string PageableText(int32_t messageType, const std::string& userData) {
  std::string text;
  if (messageType == mtUnicodeMessage) {
    for (char16_t unit : HexToUnicode(userData)) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the second half of a pair: one '?'
      text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
  } else if (messageType == mtDataMessage) {
    // An odd last digit is dropped, and decoding ends at the first pair that is not hexadecimal:
    // "4142F" gives "AB".
    for (size_t i = 0; i + 1 < userData.size(); i += 2) {
      const int high = HexDigitValue(userData[i]);
      const int low = HexDigitValue(userData[i + 1]);
      if (high < 0 || low < 0) break;
      // "41" is 4 * 16 + 1 = 65, 'A'; "E9" is 233, beyond 7 bits, so '?'.
      const int byte = high * 16 + low;
      text += byte < 0x80 ? static_cast<char>(byte) : '?';
    }
  } else {
    for (char c : userData) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x80) {
        text += c;
      } else if (u >= 0xC0) {
        text += '?';  // a lead byte: one character; its continuation bytes are skipped
      }
    }
  }
  return text;
}

}  // namespace plugins::tap
