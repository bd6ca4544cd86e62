#include "platform/mail/HtmlReferences.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "platform/mail/HtmlReferenceTable.h"

namespace platform::mail {
namespace {

using html_references::NamedReference;

constexpr char32_t kPastUnicode = 0x110000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the names of each first character lie in the sorted table.
struct Range {
  size_t first = 0;
  size_t last = 0;
};
const std::array<Range, 128>& FirstCharacterRanges() {
  static const std::array<Range, 128> ranges = [] {
    std::array<Range, 128> made{};
    const auto& named = html_references::kNamed;
    for (size_t i = 0; i < named.size(); ++i) {
      const auto c = static_cast<unsigned char>(named[i].name[0]);
      if (c >= made.size()) continue;
      if (made[c].first == made[c].last) made[c].first = i;
      made[c].last = i + 1;
    }
    return made;
  }();
  return ranges;
}

// The longest name of the table that text starts with, or nullptr. The names that share the
// first k characters of text lie together in the sorted table; each further character narrows
// them.
const NamedReference* LongestName(std::string_view text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) >= 128) return nullptr;
  const Range range = FirstCharacterRanges()[static_cast<unsigned char>(text[0])];
  auto first = html_references::kNamed.begin() + static_cast<std::ptrdiff_t>(range.first);
  auto last = html_references::kNamed.begin() + static_cast<std::ptrdiff_t>(range.last);
  const NamedReference* longest = nullptr;
  const size_t most = std::min(text.size(), html_references::kLongestName);
  for (size_t k = 1; k < most && first != last; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const auto at = [k](const NamedReference& r) { return static_cast<unsigned char>(r.name[k]); };
    // Before the names longer than k come the one name of exactly k characters, if any.
    first = std::partition_point(first, last, [&](const NamedReference& r) {
      return r.name.size() <= k || at(r) < c;
    });
    last = std::partition_point(first, last, [&](const NamedReference& r) { return at(r) == c; });
    if (first != last && first->name.size() == k + 1) longest = &*first;
  }
  return longest;
}

// The character a numeric reference stands for; 0 when it stands for none.
char32_t NumberCharacter(char32_t number) {
  const auto replaced = std::lower_bound(
      html_references::kReplaced.begin(), html_references::kReplaced.end(), number,
      [](const html_references::NumericReplacement& r, char32_t n) { return r.number < n; });
  if (replaced != html_references::kReplaced.end() && replaced->number == number)
    return replaced->character;
  if ((number >= 0xD800 && number <= 0xDFFF) || number >= kPastUnicode) return 0xFFFD;
  if (std::binary_search(html_references::kDropped.begin(), html_references::kDropped.end(),
                         number))
    return 0;
  return number;
}

// Reads the numeric reference after "&#" at text[0]; answers its character (0: none) and how
// much of text it takes, nothing when no digit follows.
struct Numeric {
  char32_t character;
  size_t length;
};
std::optional<Numeric> ReadNumeric(std::string_view text) {
  const bool hex = !text.empty() && (text[0] == 'x' || text[0] == 'X');
  size_t i = hex ? 1 : 0;
  const size_t digits = i;
  char32_t number = 0;
  for (; i < text.size(); ++i) {
    const int value = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (value < 0) break;
    // Past U+10FFFF any number reads as U+FFFD: no need to count on.
    if (number < kPastUnicode) number = number * (hex ? 16 : 10) + static_cast<char32_t>(value);
  }
  if (i == digits) return std::nullopt;
  if (i < text.size() && text[i] == ';') ++i;
  return Numeric{NumberCharacter(number), i};
}

}  // namespace

CharacterReference ReadCharacterReference(std::string_view text) {
  if (!text.empty() && text[0] == '#') {
    if (const std::optional<Numeric> numeric = ReadNumeric(text.substr(1))) {
      return {numeric->character, 0, numeric->length + 1};
    }
    return {};
  }
  if (const NamedReference* named = LongestName(text)) {
    return {named->first, named->second, named->name.size()};
  }
  return {};
}

}  // namespace platform::mail
