/*
 * Takes the hints about a mail's automatic origin from its header block in one pass.
 * ReadMailOrigin cuts the block into whole fields, folds included, and hands each to a lambda that
 * picks out three of them by name. Return-Path and Auto-Submitted are cleaned of comments and read
 * at once, while Content-Type is kept as a view into the raw text and read after the loop.
 */
#include "emailgw/parsing/MailOrigin.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "emailgw/parsing/MimeStructure.h"
#include "platform/mail/MailAddress.h"
#include "platform/mail/MimeHeaderValues.h"

namespace emailgw {
namespace {

// The view has no terminating zero, so the lengths must agree before the bounded, case-blind
// compare.
bool Named(std::string_view name, const char* wanted) {
  return name.size() == std::strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
}

// A structured value without its folds and comments (RFC 5322 3.2.2; quoted strings kept),
// trimmed.
std::string WithoutComments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') continue;
    if (quoted) {
      out += c;
      // The escaped character is copied along with its backslash, so that \" does not end the
      // string.
      if (c == '\\' && i + 1 < value.size()) {
        out += value[++i];
      } else if (c == '"') {
        quoted = false;
      }
    } else if (depth > 0) {
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    } else if (c == '(') {
      depth = 1;
      // A comment leaves one blank behind, so the words on either side stay apart. An unclosed
      // comment drops the rest of the value.
      out += ' ';
    } else {
      quoted = c == '"';
      out += c;
    }
  }
  const size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

std::optional<std::string> ReadReturnPath(std::string_view value) {
  const std::string path = WithoutComments(value);
  std::string bare = path;
  std::erase_if(bare, [](char c) { return c == ' ' || c == '\t'; });
  // Tested before the mailbox is read, because an empty address there means nullopt. "<(none)>"
  // becomes "< >", then "<>", and gives "".
  if (bare == "<>") return std::string();
  const std::optional<platform::mail::MailAddress> mailbox = platform::mail::ReadMailboxText(path);
  if (!mailbox || mailbox->address.empty()) return std::nullopt;
  return mailbox->address;
}

std::string ReadKeyword(std::string_view value) {
  const std::string text = WithoutComments(value);
  // "Auto-Replied; x=1" gives "auto-replied"; without a separator, min() takes the whole text.
  std::string keyword = text.substr(0, std::min(text.find_first_of("; \t"), text.size()));
  std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return keyword;
}

}  // namespace

std::string MailOrigin::NotificationReason() const {
  if (NullReversePath()) return "its reverse path is null (Return-Path: <>)";
  if (reportType == "delivery-status") return "it is a delivery status notification";
  if (reportType == "disposition-notification") return "it is a message disposition notification";
  return {};
}

MailOrigin ReadMailOrigin(std::string_view raw) {
  MailOrigin origin;
  // Flags rather than the results mark the first field as seen: an unreadable Return-Path leaves
  // nullopt, yet a later one must not replace it.
  bool pathRead = false, autoRead = false;
  std::string_view contentType;
  const auto take = [&](std::string_view field) {
    std::string_view name;
    if (field.empty() || !FieldNameOf(field.substr(0, field.find_first_of("\r\n")), name)) return;
    const std::string_view value = field.substr(field.find(':') + 1);
    if (Named(name, "return-path") && !pathRead) {
      pathRead = true;
      origin.returnPath = ReadReturnPath(value);
    } else if (Named(name, "auto-submitted") && !autoRead) {
      autoRead = true;
      origin.autoSubmitted = ReadKeyword(value);
    } else if (Named(name, "content-type")) {
      contentType = value;  // the last, as the library reads it
    }
  };
  // The mail's own header block: up to the first empty line; a line that starts with a blank
  // or a tab goes on with the field before it; a line that is no field is passed over.
  size_t fieldStart = std::string_view::npos;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t lf = raw.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    std::string_view line = raw.substr(pos, next - pos);
    const std::string_view text = line.substr(0, line.find_first_of("\r\n"));
    const bool empty = line == "\n" || line == "\r\n" || line == "\r";
    if (empty || text.empty() || (text.front() != ' ' && text.front() != '\t')) {
      // A field is complete only once the next one or the empty line starts. In "Subject: a\n
      // b\n\n" the field starts at 0 and is taken at 14, its fold included.
      if (fieldStart != std::string_view::npos) take(raw.substr(fieldStart, pos - fieldStart));
      fieldStart = empty ? std::string_view::npos : pos;
    }
    if (empty) break;
    pos = next;
    // A text that ends without an empty line still has its last field taken here.
    if (pos >= raw.size() && fieldStart != std::string_view::npos) take(raw.substr(fieldStart));
  }
  // A null pointer means no such field; an empty value still points into the mail.
  if (contentType.data() != nullptr) {
    if (const std::optional<std::string> report = platform::mail::ReportType(contentType))
      origin.reportType = *report;
  }
  return origin;
}

}  // namespace emailgw
