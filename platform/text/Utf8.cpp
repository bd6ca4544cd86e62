#include "platform/text/Utf8.h"

namespace platform::text {

namespace {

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

inline std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i) {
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

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(bytes, c));
}

std::optional<char32_t> NextCodePoint(std::string_view text, size_t& i) { return DecodeUtf8(text, i); }

std::u16string Utf8ToUtf16(std::string_view text) {
  // Every byte yields at most one unit: a pair comes from four bytes, U+FFFD from one.
  std::u16string wide(text.size(), u'\0');
  char16_t* out = wide.data();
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
      *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    const char32_t c = DecodeUtf8(text, i).value_or(kReplacementChar);
    if (c >= 0x10000) {
      *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(c);
    }
  }
  wide.resize(static_cast<size_t>(out - wide.data()));
  return wide;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // A unit yields at most three bytes; a pair of units four.
  std::string narrow(text.size() * 3, '\0');
  char* out = narrow.data();
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacementChar;
      }
    }
    out = EncodeUtf8(out, c);
  }
  narrow.resize(static_cast<size_t>(out - narrow.data()));
  return narrow;
}

}  // namespace platform::text
