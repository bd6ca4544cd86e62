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

// The units converted at a time.
constexpr size_t kPartUnits = 4096;

}  // namespace

BoundedSmsText::BoundedSmsText(size_t maxBytes) : m_maxBytes(maxBytes) {
  // Room for all that is kept at once, so that the text is never copied as it grows: only the
  // pages written are resident.
  m_kept.reserve(maxBytes + 1);
}

void BoundedSmsText::Append(std::u16string_view piece) {
  m_units += piece.size();
  // Converted a part at a time, never parting a pair: a long piece is never held twice.
  for (std::u16string_view rest = piece; !rest.empty();) {
    size_t units = std::min(rest.size(), kPartUnits);
    if (units < rest.size() && rest[units - 1] >= 0xD800 && rest[units - 1] <= 0xDBFF) ++units;
    const std::string utf8 = platform::text::Utf16ToUtf8(rest.substr(0, units));
    m_utf8Bytes += utf8.size();
    if (m_kept.size() <= m_maxBytes) m_kept.append(utf8, 0, m_maxBytes + 1 - m_kept.size());
    rest.remove_prefix(units);
  }
  if (!m_needsUnicode) {
    m_needsUnicode =
        std::any_of(piece.begin(), piece.end(), [](char16_t c) { return !IsGsmCharacter(c); });
  }
  if (m_blank) m_blank = platform::text::IsBlankText(piece);
}

std::string BoundedSmsText::Take() {
  if (m_utf8Bytes > m_maxBytes) {
    // Cut at the bound, at the start of a character: m_kept holds maxBytes + 1 bytes then.
    size_t end = m_maxBytes;
    while (end > 0 && (static_cast<unsigned char>(m_kept[end]) & 0xC0) == 0x80) --end;
    m_kept.resize(end);
  }
  return std::move(m_kept);
}
