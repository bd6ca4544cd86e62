#pragma once
// For tests: what the mail library builds of a mail, to hold a reader of the mail's structure
// of our own against it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::mail::testing {

struct LibraryTree {
  size_t depth = 0;    // the deepest nesting of multiparts and attached messages
  size_t objects = 0;  // parts, multiparts and attached messages
};

// nullopt when the library reads no mail from the text.
std::optional<LibraryTree> ReadLibraryTree(std::string_view raw);

}  // namespace platform::mail::testing
