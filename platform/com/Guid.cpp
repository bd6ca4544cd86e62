/*
 * Writes a Guid as braced upper-case text, two hex digits per byte in array order.
 */
#include "platform/com/Guid.h"

namespace platform::com {

std::string FormatGuid(const Guid& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < guid.bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[guid.bytes[i] >> 4];
    text += kDigits[guid.bytes[i] & 0x0F];
  }
  return text + "}";
}

}  // namespace platform::com
