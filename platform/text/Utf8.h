#pragma once
// The one UTF-8 codec: single code points and whole texts to and from UTF-16, shared by every
// place that converts text (UTF-16 wide text, registry names, the GSM alphabet, ODBC text,
// HTML references). Everything but the char16_t whole-text wrappers is inline (the whole-text
// templates forced so: a call through the shared library's PLT cost more than the loop saves),
// so that per-character loops (the GSM alphabet) stay as fast as a private copy.
//
// Invalid input, one rule everywhere: a malformed UTF-8 sequence (bad lead or continuation
// byte, truncated, overlong, a surrogate or above U+10FFFF) counts as one bad byte, so that
// decoding resynchronises on the next byte, and becomes U+FFFD, unless a whole-text caller asks
// to refuse it (Malformed::Refuse); an unpaired UTF-16 surrogate becomes U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

constexpr char32_t kReplacementChar = 0xFFFD;

namespace detail {

// Writes the UTF-8 form of c (at most U+10FFFF) at out; answers the end of what was written.
inline char* EncodeUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace detail

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, detail::EncodeUtf8(bytes, c));
}

// Decodes the code point at text[i] (i < text.size()) and moves i past it; a malformed
// sequence answers nullopt and moves i one byte on.
inline std::optional<char32_t> NextCodePoint(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length;
  char32_t c;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return c;
}

// As NextCodePoint, with U+FFFD in place of a malformed sequence.
inline char32_t NextCodePointOrReplacement(std::string_view text, size_t& i) {
  return NextCodePoint(text, i).value_or(kReplacementChar);
}

// The longest start of a text that holds at most `count` characters (code points, as the
// databases count a varchar's; a malformed byte counts as one), never ending inside one.
inline std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t n = 0; n < count && end < text.size(); ++n) (void)NextCodePoint(text, end);
  return text.substr(0, end);
}

// What a whole-text conversion does with malformed UTF-8.
enum class Malformed {
  Replace,  // U+FFFD in its place
  Refuse,   // the conversion fails
};

// A whole UTF-8 text as UTF-16 units into wide (char16_t, or a driver's 16-bit type such as
// SQLWCHAR): a code point above U+FFFF becomes a surrogate pair. False, with wide emptied, when
// the text is malformed and onMalformed is Refuse.
template <class Unit>
[[gnu::always_inline]] inline bool Utf8ToUtf16Into(std::string_view text,
                                                   std::basic_string<Unit>& wide,
                                                   Malformed onMalformed = Malformed::Replace) {
  static_assert(sizeof(Unit) == 2, "UTF-16 units");
  // Every byte yields at most one unit: a pair comes from four bytes, U+FFFD from one.
  wide = std::basic_string<Unit>(text.size(), Unit{});
  Unit* out = wide.data();
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      *out++ = lead;
      ++i;
      continue;
    }
    // Two-byte sequences (Latin, Greek, Cyrillic, Arabic, Hebrew) without the general decoder;
    // C0 and C1 would be overlong and take the general path.
    if (lead >= 0xC2 && lead < 0xE0 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      *out++ = static_cast<Unit>(((lead & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    const std::optional<char32_t> decoded = NextCodePoint(text, i);
    if (!decoded && onMalformed == Malformed::Refuse) {
      wide.clear();
      return false;
    }
    const char32_t c = decoded.value_or(kReplacementChar);
    if (c >= 0x10000) {
      *out++ = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      *out++ = static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<Unit>(c);
    }
  }
  wide.resize(static_cast<size_t>(out - wide.data()));
  return true;
}

// UTF-16 units (char16_t, or a driver's 16-bit type) as UTF-8: a surrogate pair becomes its
// code point, an unpaired surrogate U+FFFD.
template <class Unit>
[[gnu::always_inline]] inline std::string Utf16ToUtf8(const Unit* units, size_t count) {
  static_assert(sizeof(Unit) == 2, "UTF-16 units");
  // Sized exactly first: room for three bytes a unit held a text of ASCII three times over.
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const char32_t c = units[i];
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (c <= 0xDBFF && c >= 0xD800 && i + 1 < count && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      bytes += 4;  // a pair
      ++i;
    } else {
      bytes += 3;  // the rest of the plane, and U+FFFD for an unpaired surrogate
    }
  }
  std::string narrow(bytes, '\0');
  char* out = narrow.data();
  for (size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacementChar;
      }
    }
    out = detail::EncodeUtf8(out, c);
  }
  return narrow;
}

// A whole UTF-8 text as UTF-16, malformed sequences as U+FFFD (Utf8ToUtf16Into).
std::u16string Utf8ToUtf16(std::string_view text);

// A whole UTF-16 text as UTF-8 (Utf16ToUtf8 above).
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform::text
