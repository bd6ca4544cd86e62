/*
 * Scans a template once from left to right, handing its plain text and the values of known tags to
 * a sink in order. The string overload of ReplaceTags only joins what the sink overload emits, so
 * both give the same text. ReadLength turns the part after the colon into the unit count that
 * ForEachPiece applies to the value.
 */
#include "emailgw/text/CStringTagReplacementEngine.h"

#include <algorithm>
#include <climits>

#include "emailgw/text/EmailGWStringUtils.h"
#include "platform/text/Utf8.h"

namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The length as atoi reads it: leading blanks and a sign, digits up to the first other
// character, 0 without digits; clamped to the int range.
int ReadLength(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Pinning the value one above INT_MAX keeps any number of digits from overflowing, and still
    // lets "-2147483648" come out as INT_MIN.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

CStringTagReplacementEngine::Value CStringTagReplacementEngine::Value::FromUtf8(
    std::string_view utf8) {
  Value value;
  value.m_utf8 = utf8;
  value.m_isUtf8 = true;
  return value;
}

void CStringTagReplacementEngine::Value::ForEachPiece(const PieceSink& piece, int count) const {
  const size_t limit = static_cast<size_t>(static_cast<unsigned>(count));
  if (!m_isUtf8) {
    if (const size_t units = std::min(limit, m_wide.size()); units > 0)
      piece(std::u16string_view(m_wide).substr(0, units));
    return;
  }
  std::u16string buffer;
  buffer.reserve(std::min({limit, m_utf8.size(), kPieceUnits}));
  size_t units = 0;
  for (size_t i = 0; i < m_utf8.size() && units < limit;) {
    // The next code point may need two units, so the buffer goes out while a whole pair no longer
    // fits; a piece can therefore end at 4095 units.
    if (buffer.size() + 2 > kPieceUnits) {
      piece(buffer);
      buffer.clear();
    }
    const char32_t c = platform::text::NextCodePointOrReplacement(m_utf8, i);
    if (c < 0x10000) {
      buffer += static_cast<char16_t>(c);
      ++units;
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction: the upper bits give 0xD83D, the lower ten
    // 0xDE00.
    buffer += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    if (++units == limit) break;
    buffer += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    ++units;
  }
  if (!buffer.empty()) piece(buffer);
}

std::u16string CStringTagReplacementEngine::ReplaceTags(const std::u16string& tmpl,
                                                        const ValueTable& values) const {
  std::u16string out;
  ReplaceTags(tmpl, values, [&out](std::u16string_view piece) { out += piece; });
  return out;
}

void CStringTagReplacementEngine::ReplaceTags(const std::u16string& tmpl, const ValueTable& values,
                                              const PieceSink& piece) const {
  const std::u16string_view text(tmpl);
  // copyMark is the first template unit not yet handed out, searchMark where the next opener is
  // sought. A rejected opener moves only searchMark, so its text is still copied later:
  // "<<EmailSubject>" gives "<" and then the value.
  size_t copyMark = 0;
  size_t searchMark = 0;
  while (searchMark <= tmpl.size()) {
    const size_t open = tmpl.find(m_opener, searchMark);
    if (open == std::u16string::npos) break;
    if (open > copyMark) {
      piece(text.substr(copyMark, open - copyMark));
      copyMark = open;
    }
    if (open + 1 == tmpl.size()) break;
    const size_t close = tmpl.find(m_closer, open + 1);
    const size_t nextOpen = tmpl.find(m_opener, open + 1);
    // npos is larger than any index, so a missing second opener never rejects the tag.
    if (close == std::u16string::npos || nextOpen < close) {
      searchMark = open + 1;
      continue;
    }
    const size_t colon = tmpl.find(m_lengthSeparator, open + 1);
    // A colon behind the closer is plain text: "<EmailSubject>:5>" has no length and keeps ":5>".
    const bool hasLength = colon < close;
    const std::u16string name = tmpl.substr(open + 1, (hasLength ? colon : close) - open - 1);
    const auto value = values.find(name);
    if (value == values.end()) {
      searchMark = open + 1;
      continue;
    }
    value->second.ForEachPiece(
        piece, hasLength ? ReadLength(tmpl.substr(colon + 1, close - colon - 1)) : -1);
    copyMark = searchMark = close + 1;
  }
  if (copyMark < tmpl.size()) piece(text.substr(copyMark));
}
