/*
 * Maps an element's name to the bit flags that say how its text is read, broken into lines and
 * nested. One constant table holds the facts, and both queries read that table and nothing else.
 * FlagsOf goes from name to flags through an index by first letter, built from the table on the
 * first call; NamesWith goes the other way and scans the whole table. Nothing changes after the
 * index is built, so calls need no order and no lock.
 */
#include "platform/mail/HtmlTextElements.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace platform::mail::html_elements {
namespace {

// One row of the table. The name must start with a letter from a to z in lower case, since FlagsOf
// uses that letter as an array index. Every row has at least one flag, so a 0 from FlagsOf means
// that the name is not in the table.
struct Element {
  std::string_view name;
  uint32_t flags;
};

// Holds paragraph and foreign content rules only, no line break: div and li add kBreakOne to it,
// while center, dd, dl and dt use it bare and so ask for no break.
constexpr uint32_t kBlock = kClosesParagraph | kEndClosesParagraph | kLeavesForeign;
constexpr uint32_t kHeading = kBreakTwo | kBlock;
// Shared by caption, table, td, th and tr. The row groups tbody, tfoot and thead carry kEndsSelect
// alone, so their end tags close no paragraph.
constexpr uint32_t kTableEnds = kEndsSelect | kEndClosesParagraph;

// Sorted by name.
constexpr Element kElements[] = {
    {"address", kClosesParagraph | kEndClosesParagraph},
    {"applet", kBoundsParagraph | kRestoresParagraph | kEndClosesParagraph},
    {"area", kVoid},
    {"article", kClosesParagraph | kEndClosesParagraph},
    {"aside", kClosesParagraph | kEndClosesParagraph},
    {"b", kLeavesForeign},
    {"base", kVoid | kHeadContent},
    {"basefont", kVoid | kHeadContent},
    {"bgsound", kVoid | kHeadContent},
    {"big", kLeavesForeign},
    {"blockquote", kBreakOne | kBlock},
    {"body", kLeavesForeign},
    {"br", kLineBreak | kVoid | kLeavesForeign},
    {"button", kBoundsParagraph | kRestoresParagraph | kEndClosesParagraph},
    {"caption", kBoundsParagraph | kTableEnds},
    {"center", kBlock},
    {"code", kLeavesForeign},
    {"col", kVoid},
    {"dd", kBlock},
    {"desc", kSvgIntegration},
    {"details", kClosesParagraph | kEndClosesParagraph},
    {"dialog", kClosesParagraph | kEndClosesParagraph},
    {"dir", kClosesParagraph | kEndClosesParagraph},
    {"div", kBreakOne | kBlock},
    {"dl", kBlock},
    {"dt", kBlock},
    {"em", kLeavesForeign},
    {"embed", kVoid | kLeavesForeign},
    {"fieldset", kClosesParagraph | kEndClosesParagraph},
    {"figcaption", kClosesParagraph | kEndClosesParagraph},
    {"figure", kClosesParagraph | kEndClosesParagraph},
    {"footer", kClosesParagraph | kEndClosesParagraph},
    {"foreignobject", kSvgIntegration},
    {"form", kClosesParagraph | kEndClosesParagraph},
    {"frame", kVoid},
    {"h1", kHeading},
    {"h2", kHeading},
    {"h3", kHeading},
    {"h4", kHeading},
    {"h5", kHeading},
    {"h6", kHeading},
    {"head", kHidden | kLeavesForeign},
    {"header", kClosesParagraph | kEndClosesParagraph},
    {"hgroup", kClosesParagraph | kEndClosesParagraph},
    {"hr", kBreakTwo | kVoid | kClosesParagraph | kLeavesForeign | kInSelect},
    {"i", kLeavesForeign},
    {"iframe", kHidden | kRawText},
    {"image", kVoid},
    {"img", kVoid | kLeavesForeign},
    {"input", kVoid | kEndsSelect},
    {"keygen", kVoid | kEndsSelect},
    {"li", kBreakOne | kBlock},
    {"link", kVoid | kHeadContent},
    {"listing", kSkipsNewline | kBlock},
    {"main", kClosesParagraph | kEndClosesParagraph},
    {"marquee", kBoundsParagraph | kRestoresParagraph | kEndClosesParagraph},
    {"menu", kBlock},
    {"meta", kVoid | kHeadContent | kLeavesForeign},
    {"mi", kMathText},
    {"mn", kMathText},
    {"mo", kMathText},
    {"ms", kMathText},
    {"mtext", kMathText},
    {"nav", kClosesParagraph | kEndClosesParagraph},
    {"nobr", kLeavesForeign},
    {"noembed", kHidden | kRawText},
    {"noframes", kHidden | kRawText | kHeadContent},
    {"object", kBoundsParagraph | kRestoresParagraph | kEndClosesParagraph},
    {"ol", kBreakOne | kBlock},
    {"optgroup", kInSelect},
    {"option", kInSelect},
    {"p", kBreakTwo | kClosesParagraph | kLeavesForeign},
    {"param", kVoid},
    {"plaintext", kPlainText | kClosesParagraph},
    {"pre", kBreakOne | kSkipsNewline | kBlock},
    {"ruby", kLeavesForeign},
    {"s", kLeavesForeign},
    {"script", kHidden | kScriptData | kHeadContent | kInSelect},
    {"search", kClosesParagraph | kEndClosesParagraph},
    {"section", kClosesParagraph | kEndClosesParagraph},
    {"small", kLeavesForeign},
    {"source", kVoid},
    {"span", kLeavesForeign},
    {"strike", kLeavesForeign},
    {"strong", kLeavesForeign},
    {"style", kHidden | kRawText | kHeadContent},
    {"sub", kLeavesForeign},
    {"summary", kClosesParagraph | kEndClosesParagraph},
    {"sup", kLeavesForeign},
    {"table", kBreakTwo | kBoundsParagraph | kRestoresParagraph | kTableEnds | kLeavesForeign},
    {"tbody", kEndsSelect},
    {"td", kCell | kBoundsParagraph | kTableEnds},
    {"template", kHidden | kHeadContent | kBoundsParagraph | kInSelect},
    {"textarea", kRcData | kSkipsNewline | kEndsSelect},
    {"tfoot", kEndsSelect},
    {"th", kCell | kBoundsParagraph | kTableEnds},
    {"thead", kEndsSelect},
    {"title", kBreakOne | kRcData | kHeadContent | kSvgIntegration},
    {"tr", kBreakOne | kTableEnds},
    {"track", kVoid},
    {"tt", kLeavesForeign},
    {"u", kLeavesForeign},
    {"ul", kBreakOne | kBlock},
    {"var", kLeavesForeign},
    {"wbr", kVoid},
    {"xmp", kRawText | kClosesParagraph},
};

// Stops the build when a new row is out of place. The order keeps the rows of one letter side by
// side, and so each range in FlagsOf short. Equal names pass this check, so enter a name once:
// FlagsOf would answer with the first of two.
static_assert(std::is_sorted(std::begin(kElements), std::end(kElements),
                             [](const Element& a, const Element& b) { return a.name < b.name; }));

}  // namespace

// The index is a function-local static: C++ has one thread build it while others that arrive
// meanwhile wait. Its pointers stay valid because the table lives as long as the program.
uint32_t FlagsOf(std::string_view name) {
  // Looked for among the names of its first letter.
  static const std::array<std::pair<const Element*, const Element*>, 26> kByFirstLetter = [] {
    // The braces make all pointers null, which marks a letter as not met yet. A letter without
    // rows, such as q, keeps two null pointers, an empty range for the search below.
    std::array<std::pair<const Element*, const Element*>, 26> made{};
    for (const Element& element : kElements) {
      auto& [first, last] = made[static_cast<size_t>(element.name[0] - 'a')];
      if (first == nullptr) first = &element;
      // Moves on with each row of the letter, so the range is half open: for u it starts at "u",
      // takes in "ul" and ends at "var".
      last = &element + 1;
    }
    return made;
  }();
  // The empty test must come before name[0] is read. The tokenizer gives an empty name for one
  // longer than kMaxName, which ends here as unknown. Upper case is not folded: "BR" gives 0.
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return 0;
  const auto [first, last] = kByFirstLetter[static_cast<size_t>(name[0] - 'a')];
  for (const Element* element = first; element != last; ++element) {
    // The whole name must match: "h7" is compared with the rows from "h1" to "hr" and falls
    // through to 0.
    if (element->name == name) return element->flags;
  }
  return 0;
}

// The names come in table order, thus alphabetical, and are views of string literals, so they
// outlive the vector.
std::vector<std::string_view> NamesWith(uint32_t flags) {
  std::vector<std::string_view> names;
  for (const Element& element : kElements) {
    // Asks for all the bits, not just one: kHidden | kRawText gives iframe, noembed, noframes and
    // style, but not script, which is hidden yet has kScriptData. With flags 0 every row matches.
    if ((element.flags & flags) == flags) names.push_back(element.name);
  }
  return names;
}

}  // namespace platform::mail::html_elements
