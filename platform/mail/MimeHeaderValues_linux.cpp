#include "platform/mail/MimeHeaderValues.h"

#include <gmime/gmime.h>

#include <mutex>

namespace platform::mail {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The library reads values as C strings: a NUL byte ends them there.
std::string CString(std::string_view value) {
  return std::string(value.substr(0, value.find('\0')));
}

}  // namespace

std::optional<std::string> BoundaryParameter(std::string_view contentType) {
  InitOnce();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, CString(contentType).c_str());
  if (!type) return std::nullopt;
  std::optional<std::string> boundary;
  if (const char* value = g_mime_content_type_get_parameter(type, "boundary")) boundary = value;
  g_object_unref(type);
  return boundary;
}

TransferEncoding ReadTransferEncoding(std::string_view value) {
  InitOnce();
  switch (g_mime_content_encoding_from_string(CString(value).c_str())) {
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return TransferEncoding::kQuotedPrintable;
    case GMIME_CONTENT_ENCODING_BASE64:
      return TransferEncoding::kBase64;
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return TransferEncoding::kUuencode;
    default:
      return TransferEncoding::kOther;
  }
}

bool IsAttachmentDisposition(std::string_view value) {
  InitOnce();
  GMimeContentDisposition* disposition =
      g_mime_content_disposition_parse(nullptr, CString(value).c_str());
  if (!disposition) return false;
  const bool attachment = g_mime_content_disposition_is_attachment(disposition);
  g_object_unref(disposition);
  return attachment;
}

}  // namespace platform::mail
