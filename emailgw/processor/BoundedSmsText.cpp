#include "emailgw/processor/BoundedSmsText.h"

#include <algorithm>
#include <array>

#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace {

// The GSM default alphabet and its extension, by character: a table over Latin-1, and the euro
// sign. Characters without a Windows-1252 form (the Greek capitals) do not count as GSM here.
bool IsGsmCharacter(char16_t c) {
  static const std::array<bool, 256> kLatin1 = [] {
    std::array<bool, 256> table{};
    for (char16_t g :
         std::u16string_view(u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                             u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà"
                             u"\f^{}\\[~]|")) {
      if (g < 256) table[g] = true;
    }
    return table;
  }();
  return c < 256 ? kLatin1[c] : c == u'€';
}

}  // namespace

BoundedSmsText::BoundedSmsText(size_t maxBytes) : m_maxBytes(maxBytes) {}

void BoundedSmsText::Append(std::u16string_view piece) {
  m_units += piece.size();
  // A unit gives at least one byte of UTF-8: maxBytes units hold whatever the bound keeps.
  if (m_kept.size() < m_maxBytes) m_kept.append(piece.substr(0, m_maxBytes - m_kept.size()));
  m_utf8Bytes += platform::text::Utf16ToUtf8(piece).size();
  if (!m_needsUnicode) {
    m_needsUnicode =
        std::any_of(piece.begin(), piece.end(), [](char16_t c) { return !IsGsmCharacter(c); });
  }
  if (m_blank) m_blank = platform::text::IsBlankText(piece);
}

std::u16string BoundedSmsText::Take() {
  if (m_utf8Bytes <= m_maxBytes) return std::move(m_kept);
  // Cut at the bound, at the start of a character.
  std::string utf8 = platform::text::Utf16ToUtf8(m_kept);
  size_t end = m_maxBytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  utf8.resize(end);
  m_kept.clear();
  return platform::text::Utf8ToUtf16(utf8);
}
