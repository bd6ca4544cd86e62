#pragma once
// The gateway's own e-mail parser, used when the mail library gives no text body or must not
// read a mail. It reads the header block line by line (lines end at LF; a CR before it is
// dropped from header values): a field is a name without blanks inside, blanks allowed before
// its ':', folded over lines that start with a blank or a tab. It takes To, From, CC, Subject
// and Date; leading lines before the first of To, From or Subject that are no field (a server's
// status line) are skipped, and a line that is no field after them ends the block. The Subject
// is read as the mail library reads one (platform/mail/HeaderText.h: unfolded, encoded-words
// decoded); the other values are not decoded (encoded-words stay as written).
// The body is read as the mail library reads the mail's structure (MimeStructure.h): the text
// is the mail's own text part, else the text of an attached message, the one least deep in
// attached messages winning (the first of that depth), whatever follows it. Of one depth a
// plain text (text/plain, or a part without a type) comes before an HTML one; attachments are
// no text; a text that shows nothing (only blanks, an HTML text without words) is no text and
// the search goes on past it. A part is a text only by its type (text/*, or none given) and
// never as an attachment or in a transfer encoding the library does not know (RFC 2045 6.4:
// such content is application/octet-stream). Each text is decoded by its own transfer encoding
// (quoted-printable or base64; 7bit, 8bit and binary are taken as they are); HTML is turned
// into plain text, never sent as markup. A mail that is a single text is its body, decoded;
// a single part that is no text (an image, a PDF, an attached message the library does not
// enter) has none. Each text is read in its charset (platform/mail/CharsetText.h: the
// Content-Type's charset, fallback charsets for a mislabelled one), a plain text's NUL dropped.
// Line breaks become CR LF.
// Multiparts and attached messages are searched to a depth of 1024; deeper ones have no text.
// Pure; never fails.

#include <optional>
#include <string>
#include <string_view>

#include "emailgw/parsing/MimeStructure.h"

namespace emailgw {

struct InternalParseResult {
  std::string to;
  std::string from;
  std::string cc;
  std::string subject;
  std::string date;
  std::string textBody;
  std::optional<size_t> bodyStart;  // offset of the body in the raw text
  // The mail carries a part that is no text (an image, a file, a text in an unknown transfer
  // encoding): without a text, it was sent for what it cannot be an SMS of.
  bool holdsData = false;
};

InternalParseResult ParseMailInternally(std::string_view raw);

// Where the text of a mail comes from by one reading of its structure (MimeStructure.h) from
// `start` on, as the parser above chooses it: the single part, or the part its search takes.
// Two readings that give the same source give the same text.
struct TextSource {
  size_t bodyStart = 0;  // where the mail's own header block ends
  bool found = false;
  size_t begin = 0;  // the part's content in the raw text
  size_t end = 0;
  std::string_view contentType;  // the values that stand in its header block (null data: none)
  std::string_view transferEncoding;
  std::string_view disposition;
};
TextSource FindTextSource(std::string_view raw, size_t start, MimeRules rules);
// The text of that source, decoded and read as the parser reads a text (lines end in CR LF);
// empty when none was found.
std::string TextOfSource(std::string_view raw, const TextSource& source);

// Where the parser starts reading the mail's structure: its first line that starts a header
// field (lines before it, such as a server's status line, are passed over); 0 when none does.
size_t FirstFieldLine(std::string_view raw);

// '=' and two hexadecimal digits (either case) become that byte; '=' at a line end (before LF
// or CR LF) is a soft line break and is removed with the line end; any other '=' stays.
std::string QuotedPrintableDecode(std::string_view text);
// The bytes of base64 text; characters outside the alphabet are skipped, '=' ends the data.
std::string Base64Decode(std::string_view text);

}  // namespace emailgw
