#pragma once
// The Unicode form of message texts at the library's edge, where texts are UTF-8.

#include <string>

namespace velumo::detail {

// UTF-8 text -> its Unicode form (four upper-case hex digits per UTF-16 unit). A malformed
// UTF-8 sequence becomes U+FFFD.
std::string EncodeUnicodeForm(const std::string& utf8);

// Raises E_INVALIDARG "Unicode text is not in groups of four hex digits" unless `hex` is whole
// groups of four hex digits.
void CheckUnicodeForm(const std::string& hex);

// The Unicode form (checked as above) -> UTF-8; a lone surrogate becomes U+FFFD.
std::string DecodeUnicodeForm(const std::string& hex);

}  // namespace velumo::detail
