#include "platform/mail/EightBitText.h"

#include "platform/text/Utf8.h"

namespace platform::mail {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!platform::text::NextCodePoint(text, i)) return false;
  }
  return true;
}

std::string FromWindows1252(std::string_view text) {
  static const char16_t k80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    platform::text::AppendUtf8(out, c >= 0x80 && c <= 0x9F ? k80To9F[c - 0x80] : c);
  }
  return out;
}

void ReadUndeclaredText(std::string& text) {
  if (!IsUtf8(text)) text = FromWindows1252(text);
}

}  // namespace platform::mail
