/*
 * Encodes by widening the UTF-8 text and writing it as hex, and decodes by the reverse steps.
 * Decoding checks the hex first, so malformed input raises an error before it reaches the
 * conversion.
 */
#include "clientapi/UnicodeText.h"

#include <cctype>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"

namespace velumo::detail {

std::string EncodeUnicodeForm(const std::string& utf8) { return UnicodeToHex(NarrowToWide(utf8)); }

void CheckUnicodeForm(const std::string& hex) {
  // An empty string passes as zero groups; "0041004" has seven digits and fails here without
  // entering the loop.
  bool valid = hex.size() % 4 == 0;
  for (size_t i = 0; valid && i < hex.size(); ++i)
    valid = std::isxdigit(static_cast<unsigned char>(hex[i])) != 0;
  if (!valid) ThrowCOMError(E_INVALIDARG, "Unicode text is not in groups of four hex digits");
}

std::string DecodeUnicodeForm(const std::string& hex) {
  CheckUnicodeForm(hex);
  return WideToNarrow(HexToUnicode(hex));
}

}  // namespace velumo::detail
