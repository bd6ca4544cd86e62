/*
 * Builds a fixed table of mails that are awkward to write as header fields, and checks what a
 * writer made of one of them. Each form pairs the text to write with the values expected back, so
 * a caller writes the mail from the first and hands the raw result to FormFaults with the same
 * form. There the raw lines are measured without the library, then GMime parses the message and
 * its values are compared with the form. The table is built once and shared unchanged.
 */
#include "platform/mail/testing/HeaderForms.h"

#include <gmime/gmime.h>

#include <mutex>
#include <regex>

namespace platform::mail::testing {
namespace {

// count copies of piece, separated by blanks.
std::string Words(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(piece);
  return out;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The name is what a reader must find, written is how it stands in the address text; in the table
// they differ only for the name that needs quoting. From and To both carry it, so one form tries
// both fields.
HeaderForm OneName(std::string label, const std::string& name, const std::string& written) {
  return {std::move(label),        written + " <gw@velumo.test>", {written + " <jo@example.com>"},
          "Report: +447700900123", {name, "gw@velumo.test"},      {{name, "jo@example.com"}}};
}

HeaderForm OneSubject(std::string label, std::string subject) {
  return {std::move(label),   "gw@velumo.test",       {"Jo <jo@example.com>"},
          std::move(subject), {"", "gw@velumo.test"}, {{"Jo", "jo@example.com"}}};
}

// A value in a failure message: its length and its ends.
std::string Shown(const std::string& text) {
  if (text.size() <= 80) return "'" + text + "'";
  // Reached from 81 octets on, so the first 40 and the last 30 never overlap.
  return std::to_string(text.size()) + " octets '" + text.substr(0, 40) + "..." +
         text.substr(text.size() - 30) + "'";
}

std::string Text(const std::vector<Mailbox>& boxes) {
  std::string out = std::to_string(boxes.size()) + " mailbox(es)";
  for (const Mailbox& box : boxes) out += " [" + Shown(box.name) + " <" + box.address + ">]";
  return out;
}

std::vector<Mailbox> ReadMailboxes(InternetAddressList* list) {
  std::vector<Mailbox> boxes;
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // A group is passed over together with its members, so mailboxes read as part of a group count
    // as missing in the comparison.
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* name = internet_address_get_name(address);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    boxes.push_back({name ? name : "", addr ? addr : ""});
  }
  return boxes;
}

}  // namespace

const std::vector<HeaderForm>& HeaderForms() {
  static const std::vector<HeaderForm> forms = [] {
    // One word longer than the 998 octets a line may hold, with no blank to fold at.
    const std::string word(1200, 'A');
    const std::string blanks = Words("Jo Smith", 133);
    // Each copy has 24 characters, three of which need escaping: 50 copies and 49 blanks make
    // 1249, and 1401 once quoted.
    const std::string specials = Words("Smith, John (ops) \"JJ\" \\", 50);
    const std::string latin = Words("Grüße", 200);
    std::string euros;
    for (int i = 0; i < 300; ++i) euros += "€";
    std::vector<HeaderForm> all = {
        OneName("LongNameWithoutBlanks", word, word),
        OneName("LongNameWithBlanks", blanks, blanks),
        OneName("LongQuotedNameWithSpecials", specials, Quoted(specials)),
        OneName("LongNonAsciiName", latin, latin),
        OneName("NameLikeAnEncodedWord", "=?utf-8?q?Jo?= Smith", "=?utf-8?q?Jo?= Smith"),
        OneSubject("LongUrlInSubject",
                   "SMS to https://example.com/track?id=" + std::string(1188, 'x') + " failed"),
        OneSubject("LongNonAsciiSubject", euros + " " + Words("日本語のテキスト", 40)),
        OneSubject("LongWordBesideNonAscii", "Grüße " + std::string(200, 'x') + " end"),
        OneSubject("SubjectLikeAnEncodedWord", "=?UTF-8?B?SGk=?= stays as written"),
        OneSubject("LongSubjectWithBlanks", Words("delivery report", 100)),
    };
    HeaderForm many = OneSubject("ManyMailboxes", "Report");
    // OneSubject put Jo's mailbox in both lists. The loop then fills them in the same order, which
    // matters because FormFaults compares the vectors element by element.
    many.to.clear();
    many.toRead.clear();
    for (int n = 0; n < 60; ++n) {
      const std::string user = "user" + std::to_string(n);
      many.to.push_back("User " + std::to_string(n) + " <" + user + "@example.com>");
      many.toRead.push_back({"User " + std::to_string(n), user + "@example.com"});
    }
    all.push_back(many);
    return all;
  }();
  return forms;
}

std::optional<LibraryHeaders> ReadLibraryHeaders(std::string_view raw) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  GMimeParserOptions* options = g_mime_parser_options_new();
  // A lenient reading could accept malformed encoded-words or addresses and so hide a writer's
  // mistake.
  g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_STRICT);
  g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_STRICT);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, options);
  g_object_unref(parser);
  g_mime_parser_options_free(options);
  if (!message) return std::nullopt;
  LibraryHeaders headers;
  const char* subject = g_mime_message_get_subject(message);
  headers.subject = subject ? subject : "";
  headers.from = ReadMailboxes(g_mime_message_get_from(message));
  headers.to = ReadMailboxes(g_mime_message_get_to(message));
  // Comes last because the subject and both address lists belong to the message; their text has
  // been copied by now.
  g_object_unref(message);
  return headers;
}

std::string HeaderLineFaults(std::string_view raw) {
  static const std::regex encodedWord(R"(=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=)");
  std::string faults;
  bool formField = false;  // the line belongs to From, To or Subject
  for (size_t start = 0, end; (end = raw.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    const std::string line(raw.substr(start, end - start));
    if (line.empty()) break;  // the end of the header block
    // A line that starts with a blank or tab continues the field above and keeps its limit; any
    // other line starts a field and decides anew.
    if (line.front() != ' ' && line.front() != '\t')
      formField =
          line.starts_with("From:") || line.starts_with("To:") || line.starts_with("Subject:");
    bool longWord = false;
    // Checked apart from the line length: a continuation of one blank and a 76-character
    // encoded-word is only 77 octets, yet it is a fault.
    for (std::sregex_iterator w(line.begin(), line.end(), encodedWord), last; w != last; ++w)
      longWord = longWord || w->length() > 75;
    // The size excludes the CRLF, so 78 octets pass in a Subject line and 79 do not.
    if (line.size() > (formField ? 78u : 998u) || longWord)
      faults += std::to_string(line.size()) + " octets: " + line.substr(0, 100) + "\n";
  }
  return faults;
}

std::string FormFaults(const HeaderForm& form, std::string_view raw) {
  std::string faults = HeaderLineFaults(raw);
  std::optional<LibraryHeaders> read = ReadLibraryHeaders(raw);
  // The line faults found so far are still reported when nothing could be parsed.
  if (!read) return faults + "no message read\n";
  if (read->subject != form.subject)
    faults += "Subject read as " + Shown(read->subject) + ", written " + Shown(form.subject) + "\n";
  if (read->from != std::vector<Mailbox>{form.fromRead})
    faults += "From read as " + Text(read->from) + ", written " + Text({form.fromRead}) + "\n";
  if (read->to != form.toRead)
    faults += "To read as " + Text(read->to) + ", written " + Text(form.toRead) + "\n";
  return faults;
}

}  // namespace platform::mail::testing
