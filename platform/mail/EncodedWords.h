#pragma once
// RFC 2047 encoded-words made readable to the mail library. Debian 12's GMime 3.2.13 decodes the
// words of a run of one charset with one base64 state, and a word that ends in '=' padding ends
// the run for it: "=?utf-8?b?R3LDvMOfZSA=?= =?utf-8?b?YXVzIE3DvG5jaGVuLCA=?=" reads "Grüße "
// (upstream issue 133, mended after 3.2.13). It also converts a quoted-printable word and a
// base64 word of one charset apart, so a character split between them is lost, drops the last
// bits of an unpadded base64 word, and reads a word that is no base64 as bytes.
// Any thread; no state between calls.

#include <optional>
#include <string>
#include <string_view>

namespace platform::mail {

// The header value (unfolded or not) with each run of encoded-words of one charset that stand
// next to each other (blanks and line ends between them only) written as one base64 word of that
// charset: each word decoded by the library's own decoders with a fresh state (an unpadded
// base64 word read as if padded), their bytes joined before the charset is converted (RFC 2047
// 6.2). A base64 word that is none (a character outside its alphabet, data after its padding) is
// left as written: it becomes a word of its own text, with the blanks between it and the words
// beside it. The library then reads the value as before, word by word. nullopt when the value
// holds nothing the library would read otherwise.
// In an address field (`kPhrase`) an encoded-word holds only letters, digits and "!*+-/=_"
// (RFC 2047 5(3)): anything else is the field's own syntax (a comment's parenthesis, a quote, an
// angle bracket), which the library's address parser reads as such, and is left as written.
enum class WordsIn { kText, kPhrase };
std::optional<std::string> JoinEncodedWords(std::string_view value, WordsIn where = WordsIn::kText);

// Whether the text is one encoded-word of RFC 2047's form (no blank inside; a base64 word is
// base64), which the library decodes as one.
bool IsEncodedWord(std::string_view text);

}  // namespace platform::mail
