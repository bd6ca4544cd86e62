#pragma once
// Character references of an HTML text as the HTML standard reads them in text. The table is
// the standard's own, as Python's html module carries it (HtmlReferenceTable.h); the reading is
// html.unescape's. Pure; any thread.

#include <cstddef>
#include <string_view>

namespace platform::mail {

// What the reference after a '&' stands for: up to two characters (first == 0: none, the
// reference is read and shows nothing), and how many characters after the '&' it takes
// (0: no reference, the '&' is text).
struct CharacterReference {
  char32_t first = 0;
  char32_t second = 0;
  size_t length = 0;
};

// Reads the reference that text (what follows a '&') starts with:
// - a name: the longest name of the table that text starts with (the legacy names also without
//   ';': "notit;" is U+00AC and "it;" stays text, "ampx" is '&' and "x" stays text);
// - '#' and a number, decimal or hex ('x' or 'X'), of any length, with or without ';': its
//   character; 0, a surrogate or past U+10FFFF is U+FFFD, 0x80-0x9F is read by the
//   windows-1252 table, a control or a noncharacter stands for nothing;
// - anything else ("#" before no digit, an unknown name) is no reference.
// Looks no further than the longest name of the table, or the number's digits.
CharacterReference ReadCharacterReference(std::string_view text);

}  // namespace platform::mail
