#include "platform/mail/MailParser.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/mail/CharsetText.h"
#include "platform/mail/EncodedWords.h"
#include "platform/mail/FlowedText.h"
#include "platform/mail/HeaderText.h"
#include "platform/mail/MailAddressList_linux.h"
#include "platform/mail/MailLibrary_linux.h"
#include "platform/mail/MimeHeaderValues.h"
#include "platform/mail/MimeMessage.h"
#include "platform/text/BlankText.h"

namespace platform::mail {
namespace {

struct GFreeText {
  char* text;
  ~GFreeText() { g_free(text); }
  std::string Take() const { return text ? std::string(text) : std::string(); }
};

// A field's mailboxes as text: each as WriteMailbox writes it, separated by ", ". A name alone
// (IsEncodedWordAlone) is written as the text its words decode to.
std::string AddressText(const std::vector<MailAddress>& mailboxes) {
  std::string text;
  for (const MailAddress& mailbox : mailboxes) {
    if (!text.empty()) text += ", ";
    if (IsEncodedWordAlone(mailbox)) {
      text += GFreeText{g_mime_utils_header_decode_phrase(nullptr, mailbox.address.c_str())}.Take();
    } else {
      text += WriteMailbox(mailbox);
    }
  }
  return text;
}

// The message's Subject: the last one, as the library reads it (HeaderText.h).
std::string SubjectOf(GMimeMessage* message) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Subject") != 0) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    return raw ? ReadHeaderText(raw) : std::string();
  }
  return {};
}

// The mailboxes of every field of the name as the library read them into the message's list
// (`list`), with the names their encoded-words give when joined (WithJoinedNames): a field is
// read once more only when it holds an encoded-word, each field apart when there are several.
std::vector<MailAddress> AddressesOf(GMimeMessage* message, const char* name,
                                     InternetAddressList* list) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  std::vector<const char*> fields;
  bool encoded = false;
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw || g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0) continue;
    fields.push_back(raw);
    encoded = encoded || std::strstr(raw, "=?") != nullptr;
  }
  if (!encoded) return MailboxesOf(list);
  if (fields.size() == 1) return WithJoinedNames(fields.front(), MailboxesOf(list));
  std::vector<MailAddress> read;
  for (const char* field : fields) {
    std::vector<MailAddress> each = ParseAddressList(field);
    read.insert(read.end(), std::make_move_iterator(each.begin()),
                std::make_move_iterator(each.end()));
  }
  return read;
}

bool IsAttachment(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// A transfer encoding the library does not know: RFC 2045 (6.4) reads the part as
// application/octet-stream (the library gives its bytes undecoded).
bool UnknownEncoding(GMimeObject* part) {
  const char* value = g_mime_object_get_header(part, "Content-Transfer-Encoding");
  return value && ReadTransferEncoding(value) == TransferEncoding::kUnknown;
}

FlowedFormat FlowedOf(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const auto is = [type](const char* name, const char* value) {
    const char* given = type ? g_mime_content_type_get_parameter(type, name) : nullptr;
    return given && g_ascii_strcasecmp(given, value) == 0;
  };
  return {is("format", "flowed"), is("delsp", "yes")};
}

// The inline text parts of the subtype, depth first, attached messages not entered, until
// `take` takes one.
bool ForEachText(GMimeObject* object, const char* subtype,
                 const std::function<bool(GMimeTextPart*)>& take) {
  if (!object) return false;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (ForEachText(g_mime_multipart_get_part(multipart, i), subtype, take)) return true;
    }
    return false;
  }
  if (!GMIME_IS_TEXT_PART(object) || IsAttachment(object) || UnknownEncoding(object)) return false;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type && g_mime_content_type_is_type(type, "text", subtype) &&
         take(GMIME_TEXT_PART(object));
}

// The attached messages (message/rfc822 parts) of a body, depth first, not entering them.
void FindMessages(GMimeObject* object, std::vector<GMimeObject*>& found) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) FindMessages(g_mime_multipart_get_part(multipart, i), found);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (message && g_mime_message_get_mime_part(message))
      found.push_back(g_mime_message_get_mime_part(message));
  }
}

// A text part's content: decoded by its transfer encoding and read in its charset
// (CharsetText.h), every byte of it (the library's own reading dropped the bytes its charset
// did not fit, and a C string ended at a NUL).
std::string PartText(GMimeTextPart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content) return {};
  GMimeStream* stream = g_mime_stream_mem_new();
  (void)g_mime_data_wrapper_write_to_stream(content, stream);
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  std::string text =
      ReadCharsetText(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len),
                      charset ? charset : "");
  g_object_unref(stream);
  return text;
}

// Attached messages are entered this deep at most (a forwarded mail of a forwarded mail...).
constexpr int kMaxMessageDepth = 100;

// The first text of the subtype in the bodies that shows something (HTML turned into text).
std::optional<std::string> ShownText(const std::vector<GMimeObject*>& bodies, const char* subtype) {
  std::optional<std::string> shown;
  const bool html = std::string_view(subtype) == "html";
  for (GMimeObject* body : bodies) {
    const bool found = ForEachText(body, subtype, [&](GMimeTextPart* part) {
      std::string text = PartText(part);
      // A plain text's NUL shows nothing (HTML has its own rule for one).
      if (!html) RemoveNul(text);
      const std::string_view view = text;
      const FlowedFormat flowed = html ? FlowedFormat{} : FlowedOf(GMIME_OBJECT(part));
      std::string candidate = html            ? HtmlToText(view)
                              : flowed.flowed ? UnflowText(view, flowed.delsp)
                                              : std::string();
      const bool read = html || flowed.flowed;
      if (platform::text::IsBlankText(read ? std::string_view(candidate) : view)) return false;
      shown = ToCrlf(read ? std::string_view(candidate) : view);
      return true;
    });
    if (found) break;
  }
  return shown;
}

// The text the body's sender wrote: its own inline plain text, else its HTML text as plain
// text; else (a forwarded mail) the text of the attached messages, the least deep first and of
// one depth the first, read the same way. A text that shows nothing is passed over.
std::string TextOf(GMimeObject* body) {
  std::vector<GMimeObject*> level{body};
  for (int depth = 0; depth <= kMaxMessageDepth && !level.empty(); ++depth) {
    if (auto text = ShownText(level, "plain")) return std::move(*text);
    if (auto text = ShownText(level, "html")) return std::move(*text);
    std::vector<GMimeObject*> deeper;
    for (GMimeObject* each : level) FindMessages(each, deeper);
    level = std::move(deeper);
  }
  return {};
}

// The mail's only Subject field when it is too long to leave to the library (its lines, from
// the name to the last fold's line end); nullopt otherwise. The library keeps a field's raw
// value, its decoded value and the message's copy of a Subject: three times a Subject of 10 MiB.
constexpr size_t kLongSubject = 64 * 1024;
std::optional<std::pair<size_t, size_t>> LongSubjectField(std::string_view raw) {
  std::optional<std::pair<size_t, size_t>> found;
  int subjects = 0;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t lf = raw.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    const std::string_view line = raw.substr(pos, next - pos);
    if (line == "\n" || line == "\r\n") break;  // the end of the header block
    if (line[0] == ' ' || line[0] == '\t') {
      if (found && found->second == pos) found->second = next;  // a fold of the Subject
    } else if (line.size() >= 8 && g_ascii_strncasecmp(line.data(), "subject", 7) == 0 &&
               line.substr(7, line.find(':') - 7).find_first_not_of(" \t") ==
                   std::string_view::npos &&
               line.find(':') != std::string_view::npos) {
      ++subjects;
      found = std::make_pair(pos, next);
    }
    pos = next;
  }
  if (subjects != 1 || found->second - found->first < kLongSubject) return std::nullopt;
  return found;
}

}  // namespace

bool ParseMail(std::string_view raw, ParsedMail& out) {
  InitMailLibrary();
  out = ParsedMail();
  // The stream reads the text where it lies (a copy would cost the mail's size again): the
  // array's wrapper is ours to free, its bytes the caller's, and the parser never writes.
  GByteArray* bytes = g_byte_array_new_take(
      const_cast<guint8*>(reinterpret_cast<const guint8*>(raw.data())), raw.size());
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(bytes);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  struct FreeWrapper {
    GByteArray* bytes;
    ~FreeWrapper() { (void)g_byte_array_free(bytes, FALSE); }
  } wrapper{bytes};
  // A long Subject is read here, and the library reads the mail around it.
  const std::optional<std::pair<size_t, size_t>> longSubject = LongSubjectField(raw);
  if (longSubject) {
    GMimeStream* around = g_mime_stream_cat_new();
    GMimeStream* before = g_mime_stream_substream(stream, 0, longSubject->first);
    GMimeStream* after = g_mime_stream_substream(stream, longSubject->second, raw.size());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(around), before);
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(around), after);
    g_object_unref(before);
    g_object_unref(after);
    g_object_unref(stream);
    stream = around;
  }
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) return false;

  out.to = AddressText(AddressesOf(message, "To", g_mime_message_get_to(message)));
  out.senders = AddressesOf(message, "From", g_mime_message_get_from(message));
  out.from = AddressText(out.senders);
  out.cc = AddressText(AddressesOf(message, "Cc", g_mime_message_get_cc(message)));
  if (longSubject) {
    const std::string_view field =
        raw.substr(longSubject->first, longSubject->second - longSubject->first);
    out.subject = ReadHeaderText(field.substr(field.find(':') + 1));
  } else {
    out.subject = SubjectOf(message);
  }
  if (const char* date = g_mime_object_get_header(GMIME_OBJECT(message), "Date")) {
    out.date = date;
  }
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) out.textBody = TextOf(body);
  g_object_unref(message);
  return true;
}

}  // namespace platform::mail
