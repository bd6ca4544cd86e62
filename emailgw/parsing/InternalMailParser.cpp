#include "emailgw/parsing/InternalMailParser.h"

#include <algorithm>
#include <cctype>

#include "emailgw/parsing/MimeStructure.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/CharsetText.h"
#include "platform/mail/FlowedText.h"
#include "platform/mail/HeaderText.h"
#include "platform/mail/MailParser.h"
#include "platform/mail/MimeHeaderValues.h"
#include "platform/mail/MimeMessage.h"
#include "platform/text/BlankText.h"

namespace emailgw {
namespace {

// Multiparts and attached messages nested deeper have no text (the mail library's limit).
constexpr size_t kMaxNesting = 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view StripCr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// The text decoded by a Content-Transfer-Encoding value (null data: none).
std::string Decode(std::string_view text, std::string_view transferEncoding) {
  if (!transferEncoding.data()) return std::string(text);
  switch (platform::mail::ReadTransferEncoding(transferEncoding)) {
    case platform::mail::TransferEncoding::kQuotedPrintable:
      return QuotedPrintableDecode(text);
    case platform::mail::TransferEncoding::kBase64:
      return Base64Decode(text);
    default:
      return std::string(text);
  }
}

// A part is a text only by its type (text/*, or none given), never as an attachment, and
// never in a transfer encoding the library does not know: RFC 2045 (6.4) reads such content
// as application/octet-stream.
bool IsText(const MimeObject& part) {
  if (!EqualsNoCase(part.type, "text")) return false;
  const MimeHeaderBlock& headers = *part.headers;
  if (headers.disposition.data() && platform::mail::IsAttachmentDisposition(headers.disposition))
    return false;
  return !headers.transferEncoding.data() ||
         platform::mail::ReadTransferEncoding(headers.transferEncoding) !=
             platform::mail::TransferEncoding::kUnknown;
}

bool IsPlainText(const MimeObject& part) {
  return EqualsNoCase(part.type, "text") && EqualsNoCase(part.subtype, "plain");
}
bool IsHtml(const MimeObject& part) {
  return EqualsNoCase(part.type, "text") && EqualsNoCase(part.subtype, "html");
}

// A text as its type says: read in its charset (platform/mail/CharsetText.h), HTML turned into
// plain text, flowed plain text joined (RFC 3676); a plain text's NUL shows nothing.
std::string Read(std::string text, const MimeObject& part) {
  const std::string_view type = part.headers->contentType;
  text = platform::mail::ReadCharsetText(
      text, type.data() ? platform::mail::CharsetParameter(type) : std::string());
  if (IsHtml(part)) return platform::mail::HtmlToText(text);
  platform::mail::RemoveNul(text);
  if (IsPlainText(part) && type.data()) {
    const platform::mail::FlowedFormat format = platform::mail::ReadFlowedFormat(type);
    if (format.flowed) return platform::mail::UnflowText(text, format.delsp);
  }
  return text;
}

// The text of a part: decoded and read as its type says.
std::string TextOf(std::string_view raw, const MimeObject& part) {
  return Read(Decode(raw.substr(part.begin, part.end - part.begin), part.headers->transferEncoding),
              part);
}

// Follows the mail's structure to the text nearest the top: the least deep in attached
// messages, a plain text before an HTML one of the same depth, the first one of those.
class TextSearch : public MimeVisitor {
 public:
  explicit TextSearch(std::string_view raw) : m_raw(raw) {}

  bool OnObject(const MimeObject& object) override {
    if (!m_top) {
      // Its header block is the reading's, gone once the reading ends: kept here.
      m_topHeaders = *object.headers;
      m_top = object;
      m_top->headers = &m_topHeaders;
    }
    if (object.kind != MimeObject::Kind::kLeaf || object.depth == 0) return true;
    if (!IsText(object)) {
      m_holdsData = true;
      return true;
    }
    const bool plain = IsPlainText(object);
    if (!plain && !IsHtml(object)) return true;
    const MimeHeaderBlock& headers = *object.headers;
    const Rank rank{object.messages, plain ? 0u : 1u};
    if (m_best && !(rank < *m_best)) return true;
    std::string text = TextOf(m_raw, object);
    // A text that shows nothing is none: the search goes on past it.
    if (platform::text::IsBlankText(text)) return true;
    m_best = rank;
    m_chosen = object;
    m_chosenHeaders = headers;
    m_text = std::move(text);
    // Nothing comes before the mail's own plain text.
    return !(rank.messages == 0 && rank.kind == 0);
  }

  // The top object of the mail (its body), when there was one.
  const std::optional<MimeObject>& Top() const { return m_top; }
  bool Found() const { return m_best.has_value(); }
  // A part below the top that is no text (an image, a file), as far as the search went.
  bool HoldsData() const { return m_holdsData; }
  std::string& Text() { return m_text; }
  // The part the text was taken from (its header block copied: the reading's is gone).
  const MimeObject& Chosen() const { return m_chosen; }
  const MimeHeaderBlock& ChosenHeaders() const { return m_chosenHeaders; }

 private:
  struct Rank {
    size_t messages;
    unsigned kind;  // 0 plain, 1 HTML
    bool operator<(const Rank& other) const {
      return messages != other.messages ? messages < other.messages : kind < other.kind;
    }
  };

  std::string_view m_raw;
  std::optional<MimeObject> m_top;
  MimeHeaderBlock m_topHeaders;
  std::optional<Rank> m_best;
  MimeObject m_chosen;
  MimeHeaderBlock m_chosenHeaders;
  std::string m_text;
  bool m_holdsData = false;
};

// A header field at pos, with its fold lines; pos moves past them. False (pos kept) when the
// line starts no field.
bool ParseHeaderLine(std::string_view raw, size_t& pos, std::string& name, std::string& value) {
  const auto lineAt = [&](size_t at, size_t& next) {
    const size_t lf = raw.find('\n', at);
    next = lf == std::string_view::npos ? raw.size() : lf + 1;
    return StripCr(raw.substr(at, (lf == std::string_view::npos ? raw.size() : lf) - at));
  };
  if (pos >= raw.size()) return false;
  size_t next = 0;
  const std::string_view line = lineAt(pos, next);
  std::string_view fieldName;
  if (!FieldNameOf(line, fieldName)) return false;
  name = std::string(fieldName);
  // The Subject is read from the field as written (a copy of a Subject of megabytes would cost
  // its size again).
  const bool keep = !EqualsNoCase(name, "subject");
  std::string_view rest = line.substr(line.find(':') + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  value = keep ? std::string(rest) : std::string();
  for (size_t after = next; after < raw.size();) {
    size_t following = 0;
    const std::string_view fold = lineAt(after, following);
    if (fold.empty() || (fold[0] != ' ' && fold[0] != '\t')) break;
    if (keep) value += fold.substr(1);
    next = after = following;
  }
  pos = next;
  return true;
}

}  // namespace

size_t FirstFieldLine(std::string_view raw) {
  for (size_t pos = 0; pos < raw.size();) {
    const size_t lf = raw.find('\n', pos);
    std::string_view name;
    if (FieldNameOf(
            StripCr(raw.substr(pos, lf == std::string_view::npos ? raw.size() - pos : lf - pos)),
            name))
      return pos;
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return 0;
}

TextSource FindTextSource(std::string_view raw, size_t start, MimeRules rules) {
  TextSearch search(raw);
  TextSource source;
  if (!ReadMimeStructure(raw, search, kMaxNesting, start, rules) || !search.Top()) return source;
  const MimeObject& top = *search.Top();
  source.bodyStart = top.headers->contentStart;
  // A single part is its own text when it is one; the search leaves it out.
  const bool single = top.kind == MimeObject::Kind::kLeaf;
  if (single ? !IsText(top) : !search.Found()) return source;
  const MimeObject& part = single ? top : search.Chosen();
  const MimeHeaderBlock& headers = single ? *top.headers : search.ChosenHeaders();
  source.found = true;
  source.begin = part.begin;
  source.end = part.end;
  source.contentType = headers.contentType;
  source.transferEncoding = headers.transferEncoding;
  source.disposition = headers.disposition;
  return source;
}

std::string TextOfSource(std::string_view raw, const TextSource& source) {
  if (!source.found) return {};
  MimeHeaderBlock headers;
  headers.contentType = source.contentType;
  headers.transferEncoding = source.transferEncoding;
  headers.disposition = source.disposition;
  MimeObject part;
  part.headers = &headers;
  part.type = "text";
  part.subtype = "plain";
  if (source.contentType.data()) (void)ReadMediaType(source.contentType, part.type, part.subtype);
  part.begin = source.begin;
  part.end = source.end;
  return platform::mail::ToCrlf(TextOf(raw, part));
}

InternalParseResult ParseMailInternally(std::string_view raw) {
  InternalParseResult result;
  std::optional<size_t> firstField;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t lineStart = pos;
    std::string name;
    std::string value;
    if (ParseHeaderLine(raw, pos, name, value)) {
      if (!firstField) firstField = lineStart;
      const std::string key = ToLowerInPlace(name);
      if (key == "to") result.to = std::move(value);
      if (key == "from") result.from = std::move(value);
      if (key == "cc") result.cc = std::move(value);
      if (key == "subject") {
        // Decoded as the library decodes a Subject, from the field as written.
        const std::string_view field = raw.substr(lineStart, pos - lineStart);
        result.subject = platform::mail::ReadHeaderText(field.substr(field.find(':') + 1));
      }
      if (key == "date") result.date = std::move(value);
      continue;
    }
    const size_t lf = raw.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? raw.size() : lf;
    pos = lf == std::string_view::npos ? raw.size() : lf + 1;
    if (result.to.empty() && result.from.empty() && result.subject.empty()) continue;
    // A line holding only a CR is the empty line of a mail with CR LF line ends.
    result.bodyStart = StripCr(raw.substr(lineStart, end - lineStart)).empty() ? pos : lineStart;
    break;
  }
  if (!result.bodyStart) return result;

  // The body as the library reads the mail's structure, from its first field on.
  TextSearch search(raw);
  const bool readable = ReadMimeStructure(raw, search, kMaxNesting, firstField.value_or(0));
  const std::optional<MimeObject>& top = search.Top();
  std::string text;
  if (readable && top && top->kind != MimeObject::Kind::kLeaf) {
    // A multipart or an attached message: its text, never its MIME.
    if (search.Found()) text = std::move(search.Text());
    result.holdsData = search.HoldsData();
  } else if (!top || IsText(*top)) {
    // A single text: its body, from where the header block ended.
    const std::string_view encoding = top ? top->headers->transferEncoding : std::string_view();
    text = Decode(raw.substr(*result.bodyStart), encoding);
    if (top) {
      text = Read(std::move(text), *top);
    } else {
      text = platform::mail::ReadCharsetText(text, {});
      platform::mail::RemoveNul(text);
    }
  } else {
    // A single part that is no text (an image, a PDF, an encoded message): none.
    result.holdsData = true;
  }
  result.textBody = platform::mail::ToCrlf(text);
  return result;
}

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace emailgw
