#pragma once
// Header values of a MIME part read as the mail library reads them, so that a reader of the
// mail's structure of its own (emailgw/parsing/MimeStructure.h) sees what the library sees.
// Each value is given as it stands after the header's ':' (its folds and line end included); it
// is read as the part keeps it (unfolded, its encoded-words and 8-bit text decoded), unless
// said otherwise.
// Any thread; no state between calls.

#include <optional>
#include <string>
#include <string_view>

namespace platform::mail {

// The boundary parameter of a Content-Type value: quoted or not, with comments, RFC 2231
// continuations and encodings, RFC 2047 words, the parameter's name in any case. nullopt when
// the value has none.
std::optional<std::string> BoundaryParameter(std::string_view contentType);
// The charset parameter of a Content-Type value, read alike; empty when it has none.
std::string CharsetParameter(std::string_view contentType);

// The report-type parameter of a multipart/report Content-Type value (RFC 6522), lower-cased
// ("" when it has none); nullopt when the value is no multipart/report.
std::optional<std::string> ReportType(std::string_view contentType);

// kIdentity: 7bit, 8bit or binary (the content as it is); kUnknown: a mechanism the library does
// not know, whose content RFC 2045 (6.4) says to read as application/octet-stream.
enum class TransferEncoding { kIdentity, kQuotedPrintable, kBase64, kUuencode, kUnknown };
// The encoding a Content-Transfer-Encoding value names; a value of only blanks names none
// (kIdentity).
TransferEncoding ReadTransferEncoding(std::string_view value);
// The same, of the value as written: the library decides by it whether it enters an attached
// message.
TransferEncoding ReadRawTransferEncoding(std::string_view value);

// The format=flowed parameters of a Content-Type value (RFC 3676): whether the text flows, and
// whether its soft breaks delete their blank (delsp=yes).
struct FlowedFormat {
  bool flowed = false;
  bool delsp = false;
};
FlowedFormat ReadFlowedFormat(std::string_view contentType);

// Whether two values of Content-Type, of Content-Disposition, or of Content-Transfer-Encoding say
// the same as the library reads them: names (type, subtype, disposition, parameter names,
// mechanism) in any case, a parameter's value quoted or not, parameters in any order.
bool SameContentType(std::string_view a, std::string_view b);
bool SameDisposition(std::string_view a, std::string_view b);
bool SameTransferEncoding(std::string_view a, std::string_view b);

// True when a Content-Disposition value makes the part an attachment.
bool IsAttachmentDisposition(std::string_view value);

}  // namespace platform::mail
