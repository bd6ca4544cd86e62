#pragma once
// Whether the text taken from a mail is the text its sender wrote, and not its structure.
// A header block ended by a line of blanks, or two Content-Types, are read one way by the mail
// library (the line continues the block; the last Content-Type stands) and another way by the
// standards (RFC 5322: the line is neither a field nor the empty line; RFC 2045: one
// Content-Type): the library then took a text/plain part whose body was the whole MIME
// (boundaries, headers, markup) and that became the SMS. Two checks:
// - the readings (MimeStructure.h, kLibrary and kStrict) must agree on where the mail's own
//   header block ends and on the part the text comes from (its place and the Content-Type,
//   Content-Transfer-Encoding and Content-Disposition that stand for it). A mail without a
//   disputed header block agrees at once; any other is searched by both.
// - the text must hold no line that starts with "--" and the boundary of any multipart of the
//   mail (or the boundary parameter of a part read as text: "multipart; boundary=b" has no
//   subtype, and its MIME was the text), by either reading, whatever follows it (RFC 2046 5.1.1 needs no more of a delimiter
//   line; the library takes "--b-- trailing" for text, and the text went out with it).
// Pure; never fails. Time linear in the mail's and the text's size; memory a hash per boundary.

#include <string_view>

namespace emailgw {

enum class MailTextCheck {
  kSound,           // the sender's text
  kReadingsDiffer,  // the readings take the text from different places
  kHoldsStructure,  // the text holds a delimiter line of the mail
};

// `raw` is the mail as the parsers read it; `text` the text body taken from it (either parser).
MailTextCheck CheckMailText(std::string_view raw, std::string_view text);
// The second check alone: kHoldsStructure or kSound.
MailTextCheck CheckDelimiters(std::string_view raw, std::string_view text);

}  // namespace emailgw
