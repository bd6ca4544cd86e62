/*
 * Answers narrow questions about single MIME header values by letting GMime parse them: a
 * parameter, a transfer encoding, or whether two values agree. A value normally goes through
 * KeptValue first, then to a GMime parser, and the answer is taken from the parsed object before
 * its reference is dropped. The raw transfer encoding path skips the unfolding and decoding.
 * KeptValue does not set up the library itself, so its callers run InitMailLibrary before it.
 */
#include "platform/mail/MimeHeaderValues.h"

#include <gmime/gmime.h>

#include "platform/mail/EncodedWords.h"
#include "platform/mail/MailLibrary_linux.h"

namespace platform::mail {
namespace {

// A part's value as the library keeps it: read as a C string (a NUL byte ends it), unfolded,
// its encoded-words and 8-bit text decoded to UTF-8.
std::string KeptValue(std::string_view value) {
  // Without a NUL, find gives npos and the whole value is taken; "base64\0x" is cut to "base64".
  const std::string raw(value.substr(0, value.find('\0')));
  char* unfolded = g_mime_utils_header_unfold(raw.c_str());
  // Without a joined text the unfolded one is decoded; both must stay alive until the decode below
  // has returned.
  const std::optional<std::string> joined = JoinEncodedWords(unfolded);
  char* decoded = g_mime_utils_header_decode_text(nullptr, joined ? joined->c_str() : unfolded);
  // Copied before the frees, since both buffers are on the GLib heap and owned here; a null result
  // reads as empty.
  std::string kept = decoded ? decoded : "";
  g_free(decoded);
  g_free(unfolded);
  return kept;
}

// Initialises the library itself because ReadRawTransferEncoding comes here without having done
// so.
TransferEncoding EncodingNamed(const std::string& name) {
  InitMailLibrary();
  // Tested before asking the library, which has no mechanism for a blank name: the switch would
  // then end in kUnknown.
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

// Names in any case, values exactly, in any order.
bool SameParameters(GMimeParamList* a, GMimeParamList* b) {
  // A missing list counts as empty, and with equal counts of 0 the loop never touches either
  // pointer. Lookup by name makes order irrelevant, while g_strcmp0 keeps values case-sensitive:
  // charset=UTF-8 and charset=utf-8 differ.
  const int count = a ? g_mime_param_list_length(a) : 0;
  if (count != (b ? g_mime_param_list_length(b) : 0)) return false;
  for (int i = 0; i < count; ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(a, i);
    GMimeParam* other = g_mime_param_list_get_parameter(b, g_mime_param_get_name(param));
    if (!other || g_strcmp0(g_mime_param_get_value(param), g_mime_param_get_value(other)) != 0)
      return false;
  }
  return true;
}

}  // namespace

namespace {

// Both values parsed by the library and compared.
template <typename T, typename Compare>
bool SameParsed(std::string_view a, std::string_view b,
                T* (*parse)(GMimeParserOptions*, const char*), Compare same) {
  InitMailLibrary();
  T* first = parse(nullptr, KeptValue(a).c_str());
  T* second = parse(nullptr, KeptValue(b).c_str());
  // A value that fails to parse equals nothing, not even an identical one.
  const bool result = first && second && same(first, second);
  if (first) g_object_unref(first);
  if (second) g_object_unref(second);
  return result;
}

}  // namespace

bool SameContentType(std::string_view a, std::string_view b) {
  return SameParsed(
      a, b, g_mime_content_type_parse, [](GMimeContentType* first, GMimeContentType* second) {
        // Type and subtype are settled before the parameters, so Text/Plain; charset="utf-8"
        // matches text/plain; charset=utf-8.
        return g_ascii_strcasecmp(g_mime_content_type_get_media_type(first),
                                  g_mime_content_type_get_media_type(second)) == 0 &&
               g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(first),
                                  g_mime_content_type_get_media_subtype(second)) == 0 &&
               SameParameters(g_mime_content_type_get_parameters(first),
                              g_mime_content_type_get_parameters(second));
      });
}

bool SameDisposition(std::string_view a, std::string_view b) {
  return SameParsed(a, b, g_mime_content_disposition_parse,
                    [](GMimeContentDisposition* first, GMimeContentDisposition* second) {
                      return g_ascii_strcasecmp(
                                 g_mime_content_disposition_get_disposition(first),
                                 g_mime_content_disposition_get_disposition(second)) == 0 &&
                             SameParameters(g_mime_content_disposition_get_parameters(first),
                                            g_mime_content_disposition_get_parameters(second));
                    });
}

bool SameTransferEncoding(std::string_view a, std::string_view b) {
  InitMailLibrary();
  const auto trimmed = [](std::string value) {
    // For an all-blank value this erases everything; the next line then gets npos + 1, which is 0,
    // and erases nothing.
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    return value;
  };
  const std::string first = trimmed(KeptValue(a));
  const std::string second = trimmed(KeptValue(b));
  // Compares the library's own values, finer than TransferEncoding: 7bit and 8bit differ here
  // though both read as kIdentity.
  const GMimeContentEncoding encoding = g_mime_content_encoding_from_string(first.c_str());
  // A mechanism the library does not know is the same only as written.
  return encoding == g_mime_content_encoding_from_string(second.c_str()) &&
         (encoding != GMIME_CONTENT_ENCODING_DEFAULT ||
          g_ascii_strcasecmp(first.c_str(), second.c_str()) == 0);
}

namespace {

// Gives nullopt both when the value does not parse and when the parameter is absent.
std::optional<std::string> ContentTypeParameter(std::string_view contentType, const char* name) {
  InitMailLibrary();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, KeptValue(contentType).c_str());
  if (!type) return std::nullopt;
  std::optional<std::string> parameter;
  // The text belongs to the parsed type, so it is copied before the unref.
  if (const char* value = g_mime_content_type_get_parameter(type, name)) parameter = value;
  g_object_unref(type);
  return parameter;
}

}  // namespace

std::optional<std::string> BoundaryParameter(std::string_view contentType) {
  return ContentTypeParameter(contentType, "boundary");
}

std::string CharsetParameter(std::string_view contentType) {
  return ContentTypeParameter(contentType, "charset").value_or(std::string());
}

std::optional<std::string> ReportType(std::string_view contentType) {
  InitMailLibrary();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, KeptValue(contentType).c_str());
  if (!type) return std::nullopt;
  std::optional<std::string> report;
  // Any other type leaves report empty, which keeps "not a report" (nullopt) apart from "a report
  // without report-type" ("").
  if (g_mime_content_type_is_type(type, "multipart", "report")) {
    const char* value = g_mime_content_type_get_parameter(type, "report-type");
    char* lower = g_ascii_strdown(value ? value : "", -1);
    report = lower;
    g_free(lower);
  }
  g_object_unref(type);
  return report;
}

FlowedFormat ReadFlowedFormat(std::string_view contentType) {
  InitMailLibrary();
  GMimeContentType* type = g_mime_content_type_parse(nullptr, KeptValue(contentType).c_str());
  if (!type) return {};
  const auto is = [type](const char* name, const char* value) {
    const char* given = g_mime_content_type_get_parameter(type, name);
    return given && g_ascii_strcasecmp(given, value) == 0;
  };
  // Both lookups run before the unref because the lambda reads from type. They are independent:
  // delsp=yes without format=flowed gives flowed false and delsp true.
  const FlowedFormat format{is("format", "flowed"), is("delsp", "yes")};
  g_object_unref(type);
  return format;
}

TransferEncoding ReadTransferEncoding(std::string_view value) {
  // Needed ahead of EncodingNamed's own call, as KeptValue already uses the library.
  InitMailLibrary();
  return EncodingNamed(KeptValue(value));
}

// Encoded-words stay undecoded: =?utf-8?q?base64?= is kUnknown here, but kBase64 through
// ReadTransferEncoding.
TransferEncoding ReadRawTransferEncoding(std::string_view value) {
  return EncodingNamed(std::string(value.substr(0, value.find('\0'))));
}

bool IsAttachmentDisposition(std::string_view value) {
  InitMailLibrary();
  GMimeContentDisposition* disposition =
      g_mime_content_disposition_parse(nullptr, KeptValue(value).c_str());
  // An unparseable value does not make the part an attachment.
  if (!disposition) return false;
  const bool attachment = g_mime_content_disposition_is_attachment(disposition);
  g_object_unref(disposition);
  return attachment;
}

}  // namespace platform::mail
