#include "platform/mail/MimeMessage.h"

#include <algorithm>
#include <cstdio>

namespace platform::mail {

namespace {

constexpr size_t kWordBytes = 39;  // 52 base64 characters: a word of 64, a line under 76
constexpr size_t kFoldAt = 76;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
  }
  return out;
}

// Encoded-words of at most kWordBytes each, never splitting a UTF-8 sequence, separated by
// folding white space.
std::string EncodedWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t take = std::min(kWordBytes, text.size());
    while (take < text.size() && take > 0 &&
           (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
      --take;
    if (take == 0) take = std::min(kWordBytes, text.size());
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

bool NeedsQuoting(std::string_view name) {
  return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

std::vector<std::string_view> Lines(std::string_view crlfText) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t end; (end = crlfText.find("\r\n", start)) != std::string_view::npos; start = end + 2)
    lines.push_back(crlfText.substr(start, end - start));
  if (start < crlfText.size()) lines.push_back(crlfText.substr(start));
  return lines;
}

std::string QuotedPrintable(std::string_view crlfText) {
  std::string out;
  for (std::string_view line : Lines(crlfText)) {
    std::string encoded;
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string piece;
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
        piece = static_cast<char>(c);
      else
        piece = {'=', kHex[c >> 4], kHex[c & 15]};
      if (width + piece.size() > kFoldAt - 1) {  // room for the soft break "="
        encoded += "=\r\n";
        width = 0;
      }
      encoded += piece;
      width += piece.size();
    }
    out += encoded + "\r\n";
  }
  return out;
}

std::string Base64Body(std::string_view bytes) {
  std::string encoded = Base64(bytes), out;
  for (size_t i = 0; i < encoded.size(); i += kFoldAt) out += encoded.substr(i, kFoldAt) + "\r\n";
  return out;
}

}  // namespace

std::string MailboxAddress(std::string_view text) {
  std::string_view address = text;
  size_t open = text.rfind('<');
  if (open != std::string_view::npos) {
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) return {};
    address = text.substr(open + 1, close - open - 1);
  }
  address = Trim(address);
  if (address.find('@') == std::string_view::npos) return {};
  for (char c : address)
    if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == 0x7F) return {};
  return std::string(address);
}

std::string EncodeHeaderText(std::string_view text) {
  std::string flat = WithoutLineBreaks(text);
  return IsAscii(flat) ? flat : EncodedWords(flat);
}

std::string EncodeMailbox(std::string_view text) {
  std::string flat = WithoutLineBreaks(text);
  std::string address = MailboxAddress(flat);
  size_t open = flat.rfind('<');
  if (address.empty() || open == std::string::npos) return EncodeHeaderText(Trim(flat));
  std::string_view trimmed = Trim(std::string_view(flat).substr(0, open));
  std::string name(trimmed);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    // A quoted string: its quoted pairs (\" and \\) stand for the plain characters.
    name.clear();
    for (size_t i = 1; i + 1 < trimmed.size(); ++i) {
      if (trimmed[i] == '\\' && i + 2 < trimmed.size()) ++i;
      name += trimmed[i];
    }
  }
  if (name.empty()) return "<" + address + ">";
  if (!IsAscii(name)) return EncodedWords(name) + " <" + address + ">";
  if (!NeedsQuoting(name)) return std::string(name) + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

EncodedBody EncodeBody(std::string_view utf8) {
  std::string text = ToCrlf(utf8);
  if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
  bool longLine = false;
  for (std::string_view line : Lines(text)) longLine = longLine || line.size() > 998;
  if (IsAscii(text) && !longLine) return {"7bit", text};
  size_t high = std::count_if(text.begin(), text.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (high * 3 > text.size()) return {"base64", Base64Body(text)};
  return {"quoted-printable", QuotedPrintable(text)};
}

std::string FormatDate(std::time_t date) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&date, &t);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.tm_wday],
                t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return out;
}

namespace {

// A header line folded at its blanks (RFC 5322: a line break before a blank), so that its lines
// stay within the limit where a blank allows: a From or Subject of thousands of characters was
// refused by the relay ("500 Line too long"). Folds already in it count.
std::string Folded(std::string_view line) {
  std::string out;
  size_t lineStart = 0;                  // in out
  size_t lastBlank = std::string::npos;  // in out, on the current line
  for (char c : line) {
    if (c == ' ' && out.size() > lineStart) lastBlank = out.size();
    out += c;
    if (c == '\n') {
      lineStart = out.size();
      lastBlank = std::string::npos;
    } else if (out.size() - lineStart > kFoldAt && lastBlank != std::string::npos) {
      out.insert(lastBlank, "\r\n");
      lineStart = lastBlank + 2;
      lastBlank = std::string::npos;
    }
  }
  return out;
}

}  // namespace

std::string BuildMessage(const OutgoingMail& mail, std::time_t date, const std::string& messageId) {
  std::string to, line = "To: ";
  for (const auto& recipient : mail.to) {
    if (MailboxAddress(recipient).empty()) continue;  // not a recipient: nothing is sent to it
    std::string box = EncodeMailbox(recipient);
    if (!to.empty()) {
      to += ",";
      line += ",";
      if (line.size() + 1 + box.size() > kFoldAt) {
        to += "\r\n";
        line.clear();
      }
      to += " ";
      line += " ";
    }
    to += box;
    line += box;
  }
  EncodedBody body = EncodeBody(mail.body);
  return "Date: " + FormatDate(date) + "\r\n" + Folded("From: " + EncodeMailbox(mail.from)) +
         "\r\nTo: " + to + "\r\n" + Folded("Subject: " + EncodeHeaderText(mail.subject)) +
         "\r\nMessage-ID: <" + WithoutLineBreaks(messageId) +
         ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: " +
         body.transferEncoding + "\r\n\r\n" + body.text;
}

}  // namespace platform::mail
