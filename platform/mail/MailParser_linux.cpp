#include "platform/mail/MailParser.h"

#include <gmime/gmime.h>

#include <mutex>
#include <vector>

#include "platform/mail/MimeMessage.h"

namespace platform::mail {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct GFreeText {
  char* text;
  ~GFreeText() { g_free(text); }
  std::string Take() const { return text ? std::string(text) : std::string(); }
};

std::string AddressList(InternetAddressList* list) {
  if (!list || internet_address_list_length(list) == 0) return {};
  return GFreeText{internet_address_list_to_string(list, nullptr, FALSE)}.Take();
}

bool IsAttachment(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// The first inline text part of the subtype, depth first; attached messages are not entered.
GMimeTextPart* FindText(GMimeObject* object, const char* subtype) {
  if (!object) return nullptr;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (GMimeTextPart* found = FindText(g_mime_multipart_get_part(multipart, i), subtype))
        return found;
    }
    return nullptr;
  }
  if (!GMIME_IS_TEXT_PART(object) || IsAttachment(object)) return nullptr;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type && g_mime_content_type_is_type(type, "text", subtype) ? GMIME_TEXT_PART(object)
                                                                    : nullptr;
}

// The attached messages (message/rfc822 parts) of a body, depth first, not entering them.
void FindMessages(GMimeObject* object, std::vector<GMimeMessage*>& found) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) FindMessages(g_mime_multipart_get_part(multipart, i), found);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    if (GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
      found.push_back(message);
  }
}

// Attached messages are entered this deep at most (a forwarded mail of a forwarded mail...).
constexpr int kMaxMessageDepth = 100;

// The text the body's sender wrote: its own first inline plain part, else its HTML part as
// text; else (a forwarded mail) the text of the first attached message that has one.
std::string TextOf(GMimeObject* body, int depth) {
  if (!body) return {};
  // Read in place: a copy of a text near the size limit would cost its size again.
  if (GMimeTextPart* plain = FindText(body, "plain")) {
    const GFreeText text{g_mime_text_part_get_text(plain)};
    return ToCrlf(text.text ? std::string_view(text.text) : std::string_view());
  }
  if (GMimeTextPart* html = FindText(body, "html")) {
    const GFreeText text{g_mime_text_part_get_text(html)};
    return ToCrlf(HtmlToText(text.text ? std::string_view(text.text) : std::string_view()));
  }
  if (depth >= kMaxMessageDepth) return {};
  std::vector<GMimeMessage*> messages;
  FindMessages(body, messages);
  for (GMimeMessage* message : messages) {
    std::string text = TextOf(g_mime_message_get_mime_part(message), depth + 1);
    if (!text.empty()) return text;
  }
  return {};
}

void AppendMailboxes(InternetAddressList* list, std::vector<MailAddress>& out) {
  const int count = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      AppendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    if (!addr || !*addr) continue;
    const char* name = internet_address_get_name(address);
    out.push_back({name ? name : "", addr});
  }
}

}  // namespace

std::vector<MailAddress> ParseAddressList(std::string_view field) {
  InitOnce();
  std::vector<MailAddress> out;
  const std::string text(field);
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (!list) return out;
  AppendMailboxes(list, out);
  g_object_unref(list);
  return out;
}

bool ParseMail(std::string_view raw, ParsedMail& out) {
  InitOnce();
  out = ParsedMail();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) return false;

  out.to = AddressList(g_mime_message_get_to(message));
  out.from = AddressList(g_mime_message_get_from(message));
  out.cc = AddressList(g_mime_message_get_cc(message));
  if (const char* subject = g_mime_message_get_subject(message)) out.subject = subject;
  if (const char* date = g_mime_object_get_header(GMIME_OBJECT(message), "Date")) {
    out.date = date;
  }
  out.textBody = TextOf(g_mime_message_get_mime_part(message), 0);
  g_object_unref(message);
  return true;
}

}  // namespace platform::mail
