#pragma once
// Character references of an HTML text as the HTML standard reads them in text, written as the
// decimal references of the characters they stand for, for libxml2's HTML parser: it knows only
// HTML 4's names and reads no name without its ';', and a numeric reference to U+0000 or a
// surrogate gives it no character. The table is the standard's own, as Python's html module
// carries it (HtmlReferenceTable.h); the reading is html.unescape's. Pure; any thread.

#include <string>
#include <string_view>

namespace platform::mail {

// Appends html to out with each reference turned:
// - a name: the longest name of the table that the text after the '&' starts with (the legacy
//   names also without ';': "&notit;" is "&#172;it;", "&ampx" is "&#38;x");
// - a number, decimal or hex, of any length: its character; 0, a surrogate or past U+10FFFF is
//   U+FFFD, 0x80-0x9F is read by the windows-1252 table; a control or a noncharacter stands for
//   nothing and becomes "&#1;" (no character to the parser, and the text around it stays apart);
// - "&#" before no digit is no reference: its '&' becomes "&#38;" (the parser dropped "&#;").
// Nothing else changes: no '<', '>', quote or blank is made or removed, and no reference holds
// one, so a text may be turned in pieces cut before or after one. Linear in html's size: a name
// is looked for no further than the longest of the table.
void AppendWithNumericReferences(std::string& out, std::string_view html);

}  // namespace platform::mail
