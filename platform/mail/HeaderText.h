#pragma once
// An unstructured header value (a Subject) read as the mail library reads one, at any size: the
// gateway's own parser and the library's reading of a long Subject give what the library gives.
// Any thread; no state between calls.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::mail {

// The value as it stands after the field's ':' (folds and line ends included), read as a C
// string (a NUL ends it) and to a CR that ends no line (the field's line ends there, as a reader
// that meets a CR alone reads it; the library read the next field as this one's text): unfolded and trimmed as the library unfolds a value, its encoded-words
// joined (EncodedWords.h) and decoded by the library, 8-bit text by the library's fallback
// charsets. Printable US-ASCII without encoded-words is read in one pass. Anything else is
// decoded in pieces of about `piece` bytes, cut only where the library's reading of the whole
// is the same as that of the pieces (after a word that is no encoded-word, or between two
// encoded-words of different charsets): the library builds an object for every word it
// decodes (some 110 bytes), a Subject of a million words cost it more than 100 MB in one go.
std::string ReadHeaderText(std::string_view value, size_t piece = 64 * 1024);

}  // namespace platform::mail
