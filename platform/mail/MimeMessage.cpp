#include "platform/mail/MimeMessage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/mail/MailAddress.h"

namespace platform::mail {

namespace {

constexpr size_t kFoldAt = 76;             // body lines (RFC 2045)
constexpr size_t kLineLength = 78;         // header lines where a fold allows (RFC 5322 2.1.1)
constexpr size_t kEncodedWordLength = 75;  // RFC 2047 2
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

// The Q form (RFC 2047 4.2) of one character, with only the characters allowed in a phrase
// (5(3)) as they are, so that a word serves in a Subject and in a display name alike.
std::string QEncoded(std::string_view character) {
  std::string out;
  for (char c : character) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
      out += c;
    } else if (c == ' ') {
      out += '_';
    } else {
      out += {'=', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// Encoded-words (UTF-8, Q) of at most kEncodedWordLength characters, each a whole number of
// characters: no UTF-8 sequence is split. Q rather than base64: the mail library drops the
// rest of a header after a base64 word that ends in padding ("=") when another follows.
std::vector<std::string> EncodedWords(std::string_view text) {
  constexpr std::string_view kOpen = "=?UTF-8?Q?", kClose = "?=";
  std::vector<std::string> words;
  std::string encoded;
  for (size_t at = 0, length; at < text.size(); at += length) {
    length = 1;
    while (length < 4 && at + length < text.size() &&
           (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
      ++length;
    std::string character = QEncoded(text.substr(at, length));
    if (kOpen.size() + encoded.size() + character.size() + kClose.size() > kEncodedWordLength) {
      words.push_back(std::string(kOpen) + encoded + std::string(kClose));
      encoded.clear();
    }
    encoded += character;
  }
  if (!encoded.empty()) words.push_back(std::string(kOpen) + encoded + std::string(kClose));
  return words;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A word and the blanks before it; the last may be blanks alone.
struct Word {
  std::string_view blanks;
  std::string_view text;
};

std::vector<Word> Words(std::string_view text) {
  std::vector<Word> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    size_t wordStart = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    words.push_back(
        {text.substr(start, wordStart - start), text.substr(wordStart, at - wordStart)});
  }
  return words;
}

// A header field is written as pieces: each starts with the blanks before it (none for a
// piece glued to the one before), and a fold may go before the last of those blanks.
using Pieces = std::vector<std::string>;

// A word that cannot be written as it is: one a line cannot hold with its blank, one with
// bytes beyond printable ASCII, or one a reader would take for an encoded-word.
bool MustEncode(std::string_view word) {
  if (word.size() + 1 > kLineLength || word.find("=?") != std::string_view::npos) return true;
  return std::any_of(word.begin(), word.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F;
  });
}

// The pieces of text encoded as a whole, the first after `blanks`.
Pieces EncodedPieces(std::string_view blanks, std::string_view text) {
  Pieces pieces;
  for (std::string& word : EncodedWords(text))
    pieces.push_back((pieces.empty() ? std::string(blanks) : " ") + word);
  return pieces;
}

Pieces TextPieces(std::string_view text) {
  const std::vector<Word> words = Words(text);
  Pieces pieces;
  for (size_t i = 0; i < words.size();) {
    if (words[i].text.empty() || !MustEncode(words[i].text)) {
      pieces.push_back(std::string(words[i].blanks) + std::string(words[i].text));
      ++i;
      continue;
    }
    // Blanks between encoded-words are not part of the text (RFC 2047 6.2): words to encode
    // that follow each other go as one text, with their blanks.
    size_t last = i;
    while (last + 1 < words.size() && !words[last + 1].text.empty() &&
           MustEncode(words[last + 1].text))
      ++last;
    const char* begin = words[i].text.data();
    const char* end = words[last].text.data() + words[last].text.size();
    Pieces run = EncodedPieces(words[i].blanks, std::string_view(begin, end - begin));
    pieces.insert(pieces.end(), run.begin(), run.end());
    i = last + 1;
  }
  return pieces;
}

bool NeedsQuoting(std::string_view name) {
  return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos || IsBlank(name.front()) ||
         IsBlank(name.back());
}

// A display name: atoms or a quoted string on one line, or encoded-words when it holds a
// character that needs them or would need a fold: the mail library keeps the line break of a
// folded name in the name it reads.
Pieces PhrasePieces(std::string_view name) {
  if (name.empty()) return {};
  const bool encode =
      name.find("=?") != std::string_view::npos ||
      std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F;
      });
  std::string written(name);
  if (!encode && NeedsQuoting(name)) {
    written = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') written += '\\';
      written += c;
    }
    written += '"';
  }
  // Room for the blank before it and the "," that may follow.
  if (encode || written.size() + 2 > kLineLength) return EncodedPieces("", name);
  return {written};
}

Pieces MailboxPieces(std::string_view text) {
  std::string flat = WithoutLineBreaks(text);
  std::string_view trimmed = Trim(flat);
  const std::optional<MailAddress> mailbox = ReadMailboxText(trimmed);
  // No address: written as the design did, as a display name.
  if (!mailbox || mailbox->domain.empty()) return PhrasePieces(trimmed);
  if (mailbox->name.empty() && !trimmed.starts_with('<')) return {mailbox->address};
  Pieces pieces = PhrasePieces(mailbox->name);
  pieces.push_back((pieces.empty() ? "<" : " <") + mailbox->address + ">");
  return pieces;
}

// "Name:" and the pieces, a blank before the first; a fold goes before a piece that would
// take its line past kLineLength, where the line holds a piece already or the fold makes the
// piece fit.
std::string Folded(std::string_view name, const Pieces& pieces) {
  std::string out = std::string(name) + ":";
  size_t lineStart = 0;
  bool lineHasPiece = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece = i == 0 ? " " + pieces[i] : pieces[i];
    const size_t blanks = piece.find_first_not_of(" \t");
    const bool foldable = blanks != 0 && blanks != std::string::npos;
    if (foldable && out.size() - lineStart + piece.size() > kLineLength &&
        (lineHasPiece || piece.size() - blanks + 1 <= kLineLength)) {
      out += piece.substr(0, blanks - 1) + "\r\n";
      lineStart = out.size();
      out += piece.substr(blanks - 1);
    } else {
      out += piece;
    }
    lineHasPiece = true;
  }
  if (pieces.empty()) out += ' ';
  return out;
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

std::string UnstructuredHeader(std::string_view name, std::string_view text) {
  return Folded(name, TextPieces(WithoutLineBreaks(text)));
}

std::string MailboxHeader(std::string_view name, const std::vector<std::string>& mailboxes) {
  Pieces pieces;
  for (const auto& mailbox : mailboxes) {
    Pieces box = MailboxPieces(mailbox);
    if (box.empty()) continue;
    if (!pieces.empty()) {
      pieces.back() += ',';
      box.front().insert(0, " ");
    }
    pieces.insert(pieces.end(), box.begin(), box.end());
  }
  return Folded(name, pieces);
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

std::string BuildMessage(const OutgoingMail& mail, std::time_t date, const std::string& messageId) {
  std::vector<std::string> to;
  for (const auto& recipient : mail.to)  // without an address nothing is sent to it
    if (!RecipientPath(recipient).mailbox.empty()) to.push_back(recipient);
  EncodedBody body = EncodeBody(mail.body);
  return "Date: " + FormatDate(date) + "\r\n" + MailboxHeader("From", {mail.from}) + "\r\n" +
         MailboxHeader("To", to) + "\r\n" + UnstructuredHeader("Subject", mail.subject) +
         "\r\nMessage-ID: <" + WithoutLineBreaks(messageId) + ">\r\n" +
         (mail.automaticResponse ? "Auto-Submitted: auto-replied\r\n" : "") +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: " +
         body.transferEncoding + "\r\n\r\n" + body.text;
}

}  // namespace platform::mail
