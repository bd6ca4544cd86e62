#include "platform/text/AsciiReading.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <optional>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

bool Has(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// The ASCII character a fullwidth form stands for, by its compatibility decomposition.
std::optional<char> WideFormOf(char32_t c) {
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE) != U_DT_WIDE)
    return std::nullopt;
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&error);
  UChar mapped[4];
  const int32_t length = U_SUCCESS(error) ? unorm2_getRawDecomposition(
                                                nfkc, static_cast<UChar32>(c), mapped, 4, &error)
                                          : 0;
  if (U_FAILURE(error) || length != 1 || mapped[0] >= 0x80) return std::nullopt;
  return static_cast<char>(mapped[0]);
}

// What c reads as: a character appended to out, or nothing.
void AppendReading(std::string& out, char32_t c) {
  if (Has(c, UCHAR_WHITE_SPACE)) {
    out += ' ';
  } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
    out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
  } else if (Has(c, UCHAR_DASH)) {
    out += '-';
  } else if (Has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    // shows nothing
  } else if (const std::optional<char> ascii = WideFormOf(c)) {
    out += *ascii;
  } else {
    AppendUtf8(out, c);
  }
}

}  // namespace

std::string AsciiReading(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Printable ASCII reads as itself; only the control blanks change.
    if (byte >= 0x20 && byte < 0x7F) {
      out += utf8[i++];
      continue;
    }
    const size_t start = i;
    if (const std::optional<char32_t> c = NextCodePoint(utf8, i)) {
      AppendReading(out, *c);
    } else {
      out.append(utf8.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace platform::text
