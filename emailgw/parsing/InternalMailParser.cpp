#include "emailgw/parsing/InternalMailParser.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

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

// Multiparts nested deeper are not searched (the mail library's limit).
constexpr size_t kMaxNesting = 1024;

class Parser {
 public:
  explicit Parser(std::string_view raw) : m_raw(raw) {}

  InternalParseResult Parse();
  size_t NestingDepth(size_t limit) const;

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
  // The text of the multipart whose body starts at pos (its boundary given), or of the attached
  // message whose header block starts at pos (no boundary).
  std::optional<std::string> SearchText(size_t pos, const std::string& outer) const;
  std::optional<std::string> ExtractHtmlBody(size_t pos) const;

 private:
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

// The delimiter a line names: the text after "--" without a closing "--" and trailing blanks.
std::string_view DelimiterOf(std::string_view line) {
  if (!line.starts_with("--")) return {};
  line.remove_prefix(2);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  if (line.ends_with("--")) line.remove_suffix(2);
  return line;
}

// One pass over the lines with a stack of the multiparts entered: the innermost one's boundary
// is looked for in each line; a delimiter line of an enclosing multipart ends the inner ones.
// An attached message (message/rfc822) is entered where it stands: its header block is read
// like a part's, and its body is searched as the top level's is (a multipart/mixed entered
// too). Text found inside attached messages is kept while the search goes on: the text least
// deep in messages wins (the mail's own text before a forwarded mail's), the first one of that
// depth. A text of only blanks is no text: the search goes on past it. Multiparts and messages
// together nest to kMaxNesting; deeper ones have no text.
class TextSearch {
 public:
  // Searches the multipart whose body starts at pos (its boundary given), or the attached
  // message whose header block starts at pos (no boundary).
  TextSearch(const Parser& parser, std::string_view raw, const std::string& outer)
      : m_parser(parser), m_raw(raw) {
    if (outer.empty()) {
      m_messages = 1;  // the body of a message/rfc822 mail
      m_state = State::MessageHeaders;
    } else {
      m_levels.push_back({outer, 0, 1});
      m_byBoundary[outer].push_back(0);
    }
    m_own = m_messages;
  }

  std::optional<std::string> Run(size_t pos);

 private:
  enum class State { Waiting, PartHeaders, MessageHeaders, InText };
  struct Level {
    std::string boundary;
    size_t messages;  // attached messages around it
    size_t nesting;   // multiparts and messages around its parts, itself included
  };
  struct Text {
    size_t start;
    size_t end;
    std::string encoding;
    size_t messages;
  };

  // Whether the line delimits the innermost multipart, or one around it (which ends the inner
  // ones); the depths become the delimited level's.
  bool IsBoundaryLine(std::string_view line);
  void BeginPart() {
    m_state = State::PartHeaders;
    m_type.clear();
    m_encoding.clear();
  }
  // The empty line after a part's (or an attached message's) header block at pos.
  void EndHeaders(size_t pos);
  // A header line of a part's block; pos moves past its continuation lines.
  void ReadHeader(size_t lineStart, size_t& pos);
  // The text that began ends at `end`: kept when it is the best so far and not blank.
  void Keep(size_t end);
  bool Done() const { return m_best && m_best->messages == m_own; }
  std::string DecodedText(const Text& text) const {
    return Decode(m_raw.substr(text.start, text.end - text.start), text.encoding);
  }

  const Parser& m_parser;
  std::string_view m_raw;
  std::vector<Level> m_levels;
  // The levels of the stack that hold each boundary, innermost last.
  std::unordered_map<std::string, std::vector<size_t>> m_byBoundary;
  size_t m_messages = 0;
  size_t m_nesting = 1;
  State m_state = State::Waiting;
  size_t m_own = 0;  // a text at this depth is the best there can be
  std::string m_type;
  std::string m_encoding;
  Text m_text{};
  std::optional<Text> m_best;
};

bool TextSearch::IsBoundaryLine(std::string_view line) {
  bool boundaryLine = !m_levels.empty() && line.find(m_levels.back().boundary) != std::string::npos;
  if (!boundaryLine && m_levels.size() > 1) {
    const auto found = m_byBoundary.find(std::string(DelimiterOf(line)));
    if (found != m_byBoundary.end() && !found->second.empty()) {
      while (m_levels.size() > found->second.back() + 1) {
        m_byBoundary[m_levels.back().boundary].pop_back();
        m_levels.pop_back();
      }
      boundaryLine = true;
    }
  }
  if (boundaryLine) {
    m_messages = m_levels.back().messages;
    m_nesting = m_levels.back().nesting;
  }
  return boundaryLine;
}

void TextSearch::EndHeaders(size_t pos) {
  const std::string lowerType = Lower(m_type);
  const bool multipart =
      lowerType.find("multipart/alternative") != std::string::npos ||
      (m_state == State::MessageHeaders && lowerType.find("multipart/mixed") != std::string::npos);
  const bool message = TrimString(lowerType).starts_with("message/rfc822");
  if (multipart || message) {
    // Deeper nesting is taken as a part without text.
    const std::string inner = multipart ? GetBoundary(m_type) : std::string();
    m_state = State::Waiting;
    if (m_nesting < kMaxNesting && (message || !inner.empty())) {
      ++m_nesting;
      if (message) {
        ++m_messages;
        m_state = State::MessageHeaders;
      } else {
        m_byBoundary[inner].push_back(m_levels.size());
        m_levels.push_back({inner, m_messages, m_nesting});
      }
    }
    m_type.clear();
    m_encoding.clear();
  } else if (lowerType.empty() || lowerType.find("text/plain") != std::string::npos) {
    m_text = {pos, 0, m_encoding, m_messages};
    m_state = State::InText;
  } else {
    m_state = State::Waiting;
  }
}

void TextSearch::ReadHeader(size_t lineStart, size_t& pos) {
  std::string name;
  std::string value;
  size_t p = lineStart;
  if (!m_parser.ParseHeaderLine(p, name, value)) return;
  pos = p;
  const std::string lowerName = Lower(name);
  if (lowerName == "content-type") m_type = value;
  if (lowerName == "content-transfer-encoding") m_encoding = value;
}

void TextSearch::Keep(size_t end) {
  m_text.end = end;
  if (m_best && m_text.messages >= m_best->messages) return;
  const std::string decoded = DecodedText(m_text);
  if (decoded.find_first_not_of(" \t\r\n") == std::string::npos) return;
  m_best = m_text;
}

std::optional<std::string> TextSearch::Run(size_t pos) {
  std::string_view line;
  for (size_t lineStart = pos; !Done() && m_parser.NextLine(pos, line); lineStart = pos) {
    const bool boundaryLine = IsBoundaryLine(line);
    switch (m_state) {
      case State::Waiting:
        if (boundaryLine) {
          BeginPart();
        } else if (m_levels.empty()) {
          pos = m_raw.size();  // an attached message deeper than searched: nothing follows
        }
        break;
      case State::PartHeaders:
      case State::MessageHeaders:
        if (TrimString(std::string(line)).empty()) {
          EndHeaders(pos);
        } else if (boundaryLine) {
          BeginPart();
        } else {
          ReadHeader(lineStart, pos);
        }
        break;
      case State::InText:
        if (boundaryLine) {
          // The line break before a boundary line belongs to the boundary.
          size_t end = lineStart;
          if (end > m_text.start && m_raw[end - 1] == '\n') --end;
          if (end > m_text.start && m_raw[end - 1] == '\r') --end;
          Keep(end);
          // The delimiter begins the next part.
          BeginPart();
        }
        break;
    }
  }
  if (m_state == State::InText && !Done()) Keep(m_raw.size());
  if (!m_best) return std::nullopt;
  return DecodedText(*m_best);
}

std::optional<std::string> Parser::SearchText(size_t pos, const std::string& outer) const {
  return TextSearch(*this, m_raw, outer).Run(pos);
}

// The boundary parameter of a lower-cased content type in any form a mail reader takes: blanks
// around its '=', its value quoted or not; nullopt when there is none.
std::optional<std::string> BoundaryParameter(const std::string& type) {
  for (size_t at = type.find("boundary"); at != std::string::npos;
       at = type.find("boundary", at + 1)) {
    size_t pos = type.find_first_not_of(" \t", at + 8);
    if (pos == std::string::npos || type[pos] != '=') continue;
    pos = type.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos) return std::string();
    std::string value = type.substr(pos, type.find(';', pos) - pos);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    return TrimString(value);
  }
  return std::nullopt;
}

// Header blocks are read at the top, after each delimiter line and after the header block of
// an attached message; a multipart's header block (with a boundary in any form) and an attached
// message each enter a level.
size_t Parser::NestingDepth(size_t limit) const {
  struct Level {
    std::string boundary;
    size_t nesting;  // levels around its parts, itself included
  };
  std::vector<Level> levels;
  std::unordered_map<std::string, std::vector<size_t>> byBoundary;
  size_t nesting = 0;
  size_t deepest = 0;
  bool inHeaders = true;
  std::string type;
  std::string_view line;
  for (size_t pos = 0; pos < m_raw.size();) {
    if (inHeaders) {
      std::string name;
      std::string value;
      if (ParseHeaderLine(pos, name, value)) {
        if (Lower(name) == "content-type") type = TrimString(Lower(value));
        continue;
      }
      NextLine(pos, line);
      if (!StripCr(line).empty()) continue;
      const bool message = type.starts_with("message/rfc822");
      inHeaders = message;
      const std::optional<std::string> parameter = BoundaryParameter(type);
      if (message || (type.starts_with("multipart/") && parameter)) {
        ++nesting;
        deepest = std::max(deepest, nesting);
        if (deepest > limit) return deepest;
      }
      if (!message && type.starts_with("multipart/") && parameter) {
        std::string boundary = *parameter;
        byBoundary[boundary].push_back(levels.size());
        levels.push_back({std::move(boundary), nesting});
      }
      type.clear();
      continue;
    }
    NextLine(pos, line);
    std::string_view delimiter = DelimiterOf(line);
    if (delimiter.empty()) continue;
    // Boundaries were lower-cased with their header.
    const auto found = byBoundary.find(Lower(delimiter));
    if (found == byBoundary.end() || found->second.empty()) continue;
    const size_t level = found->second.back();
    const bool closing = StripCr(line).ends_with("--");
    nesting = levels[level].nesting - (closing ? 1 : 0);
    while (levels.size() > level + (closing ? 0 : 1)) {
      byBoundary[levels.back().boundary].pop_back();
      levels.pop_back();
    }
    inHeaders = !closing;
  }
  return deepest;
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
  bool message = false;  // the body is a forwarded mail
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
        message = TrimString(lowerValue).starts_with("message/rfc822");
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
    text = SearchText(*result.bodyStart, boundary);
  } else if (message) {
    // Its text, never the forwarded mail's headers.
    text = SearchText(*result.bodyStart, {});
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

size_t MimeNestingDepth(std::string_view raw, size_t limit) {
  return Parser(raw).NestingDepth(limit);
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
