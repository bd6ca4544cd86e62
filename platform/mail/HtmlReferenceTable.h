#pragma once
// The HTML standard's character references as Python's html module holds them, made a C++
// table at build time by html_references.py (the source is in the build tree). Read by
// HtmlReferences.cpp only.

#include <cstddef>
#include <span>
#include <string_view>

namespace platform::mail::html_references {

struct NamedReference {
  std::string_view name;  // without the '&'; the legacy names twice, with and without ';'
  char32_t first;
  char32_t second;  // 0 when the reference stands for one character
};
// Sorted by name in byte order.
extern const std::span<const NamedReference> kNamed;
extern const size_t kLongestName;

// Numbers whose character is another: U+0000, CR, and 0x80-0x9F by the windows-1252 table.
struct NumericReplacement {
  char32_t number;
  char32_t character;
};
extern const std::span<const NumericReplacement> kReplaced;  // sorted by number
// Code points a numeric reference gives nothing for (controls, noncharacters); sorted.
extern const std::span<const char32_t> kDropped;

}  // namespace platform::mail::html_references
