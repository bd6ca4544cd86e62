#include "platform/mail/MimeHeaderValues.h"

#include <gmime/gmime.h>

#include <mutex>

#include "platform/mail/EncodedWords.h"

namespace platform::mail {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A part's value as the library keeps it: read as a C string (a NUL byte ends it), unfolded,
// its encoded-words and 8-bit text decoded to UTF-8.
std::string KeptValue(std::string_view value) {
  const std::string raw(value.substr(0, value.find('\0')));
  char* unfolded = g_mime_utils_header_unfold(raw.c_str());
  const std::optional<std::string> joined = JoinEncodedWords(unfolded);
  char* decoded = g_mime_utils_header_decode_text(nullptr, joined ? joined->c_str() : unfolded);
  std::string kept = decoded ? decoded : "";
  g_free(decoded);
  g_free(unfolded);
  return kept;
}

TransferEncoding EncodingNamed(const std::string& name) {
  InitOnce();
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) return TransferEncoding::kIdentity;
  switch (g_mime_content_encoding_from_string(name.c_str())) {
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
      return TransferEncoding::kIdentity;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return TransferEncoding::kQuotedPrintable;
    case GMIME_CONTENT_ENCODING_BASE64:
      return TransferEncoding::kBase64;
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return TransferEncoding::kUuencode;
    default:
      return TransferEncoding::kUnknown;
  }
}

}  // namespace

std::optional<std::string> BoundaryParameter(std::string_view contentType) {
  InitOnce();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, KeptValue(contentType).c_str());
  if (!type) return std::nullopt;
  std::optional<std::string> boundary;
  if (const char* value = g_mime_content_type_get_parameter(type, "boundary")) boundary = value;
  g_object_unref(type);
  return boundary;
}

FlowedFormat ReadFlowedFormat(std::string_view contentType) {
  InitOnce();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, KeptValue(contentType).c_str());
  if (!type) return {};
  const auto is = [type](const char* name, const char* value) {
    const char* given = g_mime_content_type_get_parameter(type, name);
    return given && g_ascii_strcasecmp(given, value) == 0;
  };
  const FlowedFormat format{is("format", "flowed"), is("delsp", "yes")};
  g_object_unref(type);
  return format;
}

TransferEncoding ReadTransferEncoding(std::string_view value) {
  InitOnce();
  return EncodingNamed(KeptValue(value));
}

TransferEncoding ReadRawTransferEncoding(std::string_view value) {
  return EncodingNamed(std::string(value.substr(0, value.find('\0'))));
}

bool IsAttachmentDisposition(std::string_view value) {
  InitOnce();
  GMimeContentDisposition* disposition =
      g_mime_content_disposition_parse(nullptr, KeptValue(value).c_str());
  if (!disposition) return false;
  const bool attachment = g_mime_content_disposition_is_attachment(disposition);
  g_object_unref(disposition);
  return attachment;
}

}  // namespace platform::mail
