#include "platform/mail/HtmlReferences.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// The longest name of the table that text starts with, or nullptr. The names that share the
// first k characters of text lie together in the sorted table; each further character narrows
// them.
const NamedReference* LongestName(std::string_view text) {
  auto first = html_references::kNamed.begin();
  auto last = html_references::kNamed.end();
  const NamedReference* longest = nullptr;
  const size_t most = std::min(text.size(), html_references::kLongestName);
  for (size_t k = 0; k < most && first != last; ++k) {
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

// c == 0: a reference to nothing.
void AppendReference(std::string& out, char32_t c) {
  // Nothing becomes U+0001, which libxml2 takes for no character and drops: a placeholder, so
  // that the text on either side stays apart ("<&#1;p>" makes no tag). Form feed, HTML's white
  // space, is no character to libxml2 either: it becomes a blank.
  if (c == 0) c = 1;
  if (c == '\f') c = ' ';
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(c)).ptr;
  out += "&#";
  out.append(digits, end);
  out += ';';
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

void AppendWithNumericReferences(std::string& out, std::string_view html) {
  out.reserve(out.size() + html.size());
  for (size_t i = 0; i < html.size();) {
    const size_t amp = html.find('&', i);
    out.append(html.substr(i, amp == std::string_view::npos ? amp : amp - i));
    if (amp == std::string_view::npos) break;
    const std::string_view rest = html.substr(amp + 1);
    if (!rest.empty() && rest[0] == '#') {
      if (const std::optional<Numeric> numeric = ReadNumeric(rest.substr(1))) {
        AppendReference(out, numeric->character);
        i = amp + 2 + numeric->length;
      } else {
        out += "&#38;";
        i = amp + 1;
      }
    } else if (const NamedReference* named = LongestName(rest)) {
      AppendReference(out, named->first);
      if (named->second != 0) AppendReference(out, named->second);
      i = amp + 1 + named->name.size();
    } else {
      out += '&';
      i = amp + 1;
    }
  }
}

}  // namespace platform::mail
