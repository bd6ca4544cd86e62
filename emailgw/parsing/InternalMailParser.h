#pragma once
// The gateway's own e-mail parser, used when the mail library gives no text body. It reads the
// header block line by line (lines end at LF; a CR before it is dropped from header values),
// takes To, From, CC, Subject and Date, and picks the text out of the body:
// - multipart (boundary in double quotes): the first text/plain part (or a part without a
//   type), searching a nested multipart/alternative with its own boundary;
// - text/html: what stands between "<body>" and "</body>", markup kept;
// - otherwise the whole body.
// Each text is decoded by its own transfer encoding (quoted-printable or base64; any other is
// taken as it is) and its line breaks become CR LF. Bytes are not translated: a decoded byte is
// appended as it is. Header values are not decoded (encoded-words stay as written).
// Leading lines before the first of To, From or Subject that are no header (a server's status
// line) are skipped. Pure; never fails.

#include <optional>
#include <string>
#include <string_view>

namespace emailgw {

struct InternalParseResult {
  std::string to;
  std::string from;
  std::string cc;
  std::string subject;
  std::string date;
  std::string textBody;
  std::optional<size_t> bodyStart;  // offset of the body in the raw text
};

InternalParseResult ParseMailInternally(std::string_view raw);

// How deep the mail's multiparts nest (attached messages entered), in one pass; the count
// stops once it is above `limit`. Multiparts are searched to a depth of 1024 (the mail
// library's limit); deeper ones are taken as parts without text.
size_t MimeNestingDepth(std::string_view raw, size_t limit);

// '=' and two hexadecimal digits (either case) become that byte; '=' at a line end (before LF
// or CR LF) is a soft line break and is removed with the line end; any other '=' stays.
std::string QuotedPrintableDecode(std::string_view text);
// The bytes of base64 text; characters outside the alphabet are skipped, '=' ends the data.
std::string Base64Decode(std::string_view text);

}  // namespace emailgw
