#include "platform/mail/MailParser.h"

#include <gmime/gmime.h>

#include <mutex>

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
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (GMimeTextPart* plain = FindText(body, "plain")) {
    out.textBody = ToCrlf(GFreeText{g_mime_text_part_get_text(plain)}.Take());
  } else if (GMimeTextPart* html = FindText(body, "html")) {
    out.textBody = ToCrlf(HtmlToText(GFreeText{g_mime_text_part_get_text(html)}.Take()));
  }
  g_object_unref(message);
  return true;
}

}  // namespace platform::mail
