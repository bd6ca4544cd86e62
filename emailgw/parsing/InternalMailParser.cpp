#include "emailgw/parsing/InternalMailParser.h"

#include "foundation/util/StringUtils.h"
#include "platform/mail/MimeMessage.h"

namespace emailgw {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  return ToLowerInPlace(lower);
}

std::string_view StripCr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

std::string Decode(std::string_view text, const std::string& transferEncoding) {
  const std::string encoding = TrimString(Lower(transferEncoding));
  if (encoding == "quoted-printable") return QuotedPrintableDecode(text);
  if (encoding == "base64") return Base64Decode(text);
  return std::string(text);
}

class Parser {
 public:
  explicit Parser(std::string_view raw) : m_raw(raw) {}

  InternalParseResult Parse();

 private:
  // The line at pos without its LF; pos moves past the LF. False at the end of the text.
  bool NextLine(size_t& pos, std::string_view& line) const {
    if (pos >= m_raw.size()) return false;
    const size_t lf = m_raw.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? m_raw.size() : lf;
    line = m_raw.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? m_raw.size() : lf + 1;
    return true;
  }
  // A header at pos, with its continuation lines; pos moves past them. False (pos kept) when
  // the line has no ':' or a blank before its first ':'.
  bool ParseHeaderLine(size_t& pos, std::string& name, std::string& value) const;
  std::optional<std::string> ExtractTextPart(const std::string& boundary, size_t pos) const;
  std::optional<std::string> ExtractHtmlBody(size_t pos) const;

  std::string_view m_raw;
};

// The boundary parameter of a content type, when written in double quotes.
std::string GetBoundary(const std::string& contentType) {
  const size_t at = Lower(contentType).find("boundary");
  if (at == std::string::npos) return {};
  const size_t open = contentType.find('"', at);
  if (open == std::string::npos) return {};
  const size_t close = contentType.find('"', open + 1);
  if (close == std::string::npos) return {};
  return contentType.substr(open + 1, close - open - 1);
}

bool Parser::ParseHeaderLine(size_t& pos, std::string& name, std::string& value) const {
  size_t next = pos;
  std::string_view line;
  if (!NextLine(next, line)) return false;
  line = StripCr(line);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos ||
      line.substr(0, colon).find(' ') != std::string_view::npos) {
    return false;
  }
  name = std::string(line.substr(0, colon));
  std::string_view rest = line.substr(colon + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  value = std::string(rest);
  for (size_t after = next;
       NextLine(after, line) && !line.empty() && (line[0] == ' ' || line[0] == '\t');) {
    value += StripCr(line.substr(1));
    next = after;
  }
  pos = next;
  return true;
}

std::optional<std::string> Parser::ExtractTextPart(const std::string& boundary, size_t pos) const {
  enum class State { Waiting, PartHeaders, InText } state = State::Waiting;
  std::string type;
  std::string encoding;
  size_t textStart = 0;
  std::optional<size_t> textEnd;
  std::string_view line;
  for (size_t lineStart = pos; state != State::InText || !textEnd; lineStart = pos) {
    if (!NextLine(pos, line)) break;
    const bool boundaryLine = line.find(boundary) != std::string_view::npos;
    switch (state) {
      case State::Waiting:
        if (boundaryLine) {
          state = State::PartHeaders;
          type.clear();
          encoding.clear();
        }
        break;
      case State::PartHeaders: {
        if (TrimString(std::string(line)).empty()) {
          const std::string lowerType = Lower(type);
          if (lowerType.find("multipart/alternative") != std::string::npos) {
            const std::string inner = GetBoundary(type);
            if (!inner.empty()) {
              if (auto text = ExtractTextPart(inner, pos)) return text;
            }
            state = State::Waiting;
          } else if (lowerType.empty() || lowerType.find("text/plain") != std::string::npos) {
            textStart = pos;
            state = State::InText;
          } else {
            state = State::Waiting;
          }
        } else if (boundaryLine) {
          type.clear();
          encoding.clear();
        } else {
          std::string name;
          std::string value;
          size_t p = lineStart;
          if (ParseHeaderLine(p, name, value)) {
            pos = p;
            const std::string lowerName = Lower(name);
            if (lowerName == "content-type") type = value;
            if (lowerName == "content-transfer-encoding") encoding = value;
          }
        }
        break;
      }
      case State::InText:
        if (boundaryLine) {
          // The line break before a boundary line belongs to the boundary.
          size_t end = lineStart;
          if (end > textStart && m_raw[end - 1] == '\n') --end;
          if (end > textStart && m_raw[end - 1] == '\r') --end;
          textEnd = end;
        }
        break;
    }
  }
  if (state != State::InText) return std::nullopt;
  return Decode(m_raw.substr(textStart, textEnd.value_or(m_raw.size()) - textStart), encoding);
}

std::optional<std::string> Parser::ExtractHtmlBody(size_t pos) const {
  const std::string lower = Lower(m_raw);
  std::string_view line;
  for (size_t lineStart = pos; NextLine(pos, line); lineStart = pos) {
    const size_t tag = Lower(line).find("<body>");
    if (tag == std::string::npos) continue;
    const size_t start = lineStart + tag + 6;
    const size_t end = std::min(lower.find("</body>", lineStart), m_raw.size());
    return TrimString(std::string(m_raw.substr(start, end < start ? 0 : end - start)));
  }
  return std::nullopt;
}

InternalParseResult Parser::Parse() {
  InternalParseResult result;
  std::string boundary;
  std::string topEncoding;
  bool multipart = false;
  bool html = false;
  size_t pos = 0;
  std::string_view line;
  while (pos < m_raw.size()) {
    const size_t lineStart = pos;
    std::string name;
    std::string value;
    if (ParseHeaderLine(pos, name, value)) {
      const std::string key = Lower(name);
      const std::string lowerValue = Lower(value);
      if (key == "to") result.to = value;
      if (key == "from") result.from = value;
      if (key == "cc") result.cc = value;
      if (key == "subject") result.subject = value;
      if (key == "date") result.date = value;
      if (key == "content-transfer-encoding") topEncoding = value;
      if (key == "content-type" && !multipart) {
        multipart =
            !value.empty() && (lowerValue.find("multipart/alternative") != std::string::npos ||
                               lowerValue.find("multipart/mixed") != std::string::npos);
        if (multipart && boundary.empty()) boundary = GetBoundary(value);
        if (!multipart && !html) html = lowerValue.find("text/html") != std::string::npos;
      }
      continue;
    }
    NextLine(pos, line);
    if (result.to.empty() && result.from.empty() && result.subject.empty()) continue;
    // A line holding only a CR is the empty line of a mail with CR LF line ends.
    result.bodyStart = StripCr(line).empty() ? pos : lineStart;
    break;
  }
  if (!result.bodyStart) return result;

  std::optional<std::string> text;
  if (multipart && !boundary.empty()) {
    text = ExtractTextPart(boundary, *result.bodyStart);
  } else {
    if (html) {
      if (auto body = ExtractHtmlBody(*result.bodyStart)) text = Decode(*body, topEncoding);
    }
    if (!text) text = Decode(m_raw.substr(*result.bodyStart), topEncoding);
  }
  if (text) result.textBody = platform::mail::ToCrlf(*text);
  return result;
}

}  // namespace

InternalParseResult ParseMailInternally(std::string_view raw) { return Parser(raw).Parse(); }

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
