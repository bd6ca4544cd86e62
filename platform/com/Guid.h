#pragma once
// A 128-bit identifier (CLSID, IID, LIBID) in its text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// The bytes are the hex digits of the text in order. Letter case is ignored when reading and
// upper case when writing.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::com {

struct Guid {
  std::array<uint8_t, 16> bytes{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// True when `text` is a GUID in braces; `out` is written only then.
constexpr bool TryParseGuid(std::string_view text, Guid& out) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  Guid parsed;
  size_t byte = 0;
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = detail::HexDigit(text[i]);
    const int low = detail::HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    parsed.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  out = parsed;
  return true;
}

// For constants: a malformed text does not compile.
consteval Guid GuidLiteral(std::string_view text) {
  Guid g;
  if (!TryParseGuid(text, g)) throw "malformed GUID text";
  return g;
}

std::string FormatGuid(const Guid& guid);

}  // namespace platform::com
