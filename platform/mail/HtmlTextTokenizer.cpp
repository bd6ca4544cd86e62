#include "platform/mail/HtmlTextTokenizer.h"

#include <array>
#include <cstring>

#include "platform/mail/HtmlReferences.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// White space inside markup (a CR is read as the LF it becomes).
bool IsMarkupBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool EndsTagName(char c) { return IsMarkupBlank(c) || c == '/' || c == '>'; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}
bool StartsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsIgnoringCase(text.substr(0, lower.size()), lower);
}

// Bytes that stop a run of text: a reference's '&' and a NUL.
constexpr std::array<bool, 256> kTextStops = [] {
  std::array<bool, 256> stops{};
  stops['&'] = true;
  stops[0] = true;
  return stops;
}();

}  // namespace

void HtmlTextTokenizer::Run() {
  const size_t size = m_html.size();
  for (size_t i = 0; i < size;) {
    const void* found = std::memchr(m_html.data() + i, '<', size - i);
    const size_t lt =
        found ? static_cast<size_t>(static_cast<const char*>(found) - m_html.data()) : size;
    EmitText(i, lt, true, false);
    if (lt == size) break;
    i = TagOpen(lt);
  }
}

// Text of html[from, to): references read where they count, a NUL replaced or told.
void HtmlTextTokenizer::EmitText(size_t from, size_t to, bool references, bool nullReplaced) {
  size_t run = from;
  for (size_t i = from; i < to;) {
    const auto c = static_cast<unsigned char>(m_html[i]);
    if (!kTextStops[c] || (c == '&' && !references)) {
      ++i;
      continue;
    }
    if (c == 0) {
      if (run < i) m_sink.Text(m_html.substr(run, i - run));
      if (nullReplaced) {
        m_sink.Text(kReplacement);
      } else {
        m_sink.Null();
      }
      run = ++i;
      continue;
    }
    const CharacterReference reference = ReadCharacterReference(m_html.substr(i + 1, to - i - 1));
    if (reference.length == 0) {
      ++i;
      continue;
    }
    if (run < i) m_sink.Text(m_html.substr(run, i - run));
    std::string characters;
    if (reference.first != 0) text::AppendUtf8(characters, reference.first);
    if (reference.second != 0) text::AppendUtf8(characters, reference.second);
    if (!characters.empty()) m_sink.Text(characters);
    i += 1 + reference.length;
    run = i;
  }
  if (run < to) m_sink.Text(m_html.substr(run, to - run));
}

// At a '<' in markup: a tag, a comment, a declaration, or text.
size_t HtmlTextTokenizer::TagOpen(size_t lt) {
  const size_t size = m_html.size();
  const size_t next = lt + 1;
  if (next < size && IsAsciiAlpha(m_html[next])) return Tag(next, false);
  if (next < size && m_html[next] == '!') return MarkupDeclaration(next + 1);
  const auto bogusComment = [&](size_t from) {
    const size_t gt = m_html.find('>', from);
    return gt == std::string_view::npos ? size : gt + 1;
  };
  if (next < size && m_html[next] == '?') return bogusComment(next);
  if (next < size && m_html[next] == '/') {
    if (next + 1 == size) {
      m_sink.Text("</");
      return size;
    }
    if (IsAsciiAlpha(m_html[next + 1])) return Tag(next + 1, true);
    if (m_html[next + 1] == '>') return next + 2;  // "</>" is nothing
    return bogusComment(next + 1);
  }
  m_sink.Text("<");
  return next;
}

// A tag whose name starts at html[nameStart]; answers where the reading goes on. A tag the
// text ends in is no tag.
size_t HtmlTextTokenizer::Tag(size_t nameStart, bool end) {
  const size_t size = m_html.size();
  size_t i = nameStart;
  while (i < size && !EndsTagName(m_html[i])) ++i;
  if (i == size) return size;
  m_name.clear();
  if (i - nameStart <= kMaxName) {
    for (size_t k = nameStart; k < i; ++k) {
      if (m_html[k] == '\0') {
        m_name += kReplacement;
      } else {
        m_name += AsciiLower(m_html[k]);
      }
    }
  }
  HtmlTag tag;
  tag.name = m_name;
  tag.end = end;
  const size_t after =
      Attributes(i, tag, !end && (tag.name == "font" || tag.name == "annotation-xml"));
  if (after == std::string_view::npos) return size;
  if (end) {
    m_sink.EndTag(tag);
    return after;
  }
  const HtmlContent content = m_sink.StartTag(tag);
  if (content == HtmlContent::kData) return after;
  m_rawOwner = m_name;
  return Content(after, content);
}

// The attributes from html[i] to the tag's end: answers the place after its '>', npos when the
// text ends first. Only the font and annotation-xml attributes the tree builder reads are
// looked at (readsAttributes); of a name given twice the first counts.
size_t HtmlTextTokenizer::Attributes(size_t i, HtmlTag& tag, bool readsAttributes) {
  const size_t size = m_html.size();
  bool encodingSeen = false;
  for (;;) {
    while (i < size && IsMarkupBlank(m_html[i])) ++i;
    if (i == size) return std::string_view::npos;
    if (m_html[i] == '>') return i + 1;
    if (m_html[i] == '/') {
      if (++i == size) return std::string_view::npos;
      if (m_html[i] == '>') {
        tag.selfClosing = true;
        return i + 1;
      }
      continue;
    }
    // A name; its first character may be '='.
    const size_t nameStart = i++;
    while (i < size && !EndsTagName(m_html[i]) && m_html[i] != '=') ++i;
    const std::string_view name = m_html.substr(nameStart, i - nameStart);
    while (i < size && IsMarkupBlank(m_html[i])) ++i;
    if (i == size) return std::string_view::npos;
    const bool encoding = readsAttributes && !encodingSeen && EqualsIgnoringCase(name, "encoding");
    if (readsAttributes) {
      encodingSeen = encodingSeen || EqualsIgnoringCase(name, "encoding");
      if (tag.name == "font") {
        tag.fontAttributes = tag.fontAttributes || EqualsIgnoringCase(name, "color") ||
                             EqualsIgnoringCase(name, "face") || EqualsIgnoringCase(name, "size");
      }
    }
    if (m_html[i] != '=') continue;
    ++i;
    while (i < size && IsMarkupBlank(m_html[i])) ++i;
    if (i == size) return std::string_view::npos;
    std::string_view value;
    if (m_html[i] == '"' || m_html[i] == '\'') {
      const size_t close = m_html.find(m_html[i], i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      value = m_html.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (m_html[i] == '>') {
      return i + 1;
    } else {
      const size_t valueStart = i;
      while (i < size && !IsMarkupBlank(m_html[i]) && m_html[i] != '>') ++i;
      if (i == size) return std::string_view::npos;
      value = m_html.substr(valueStart, i - valueStart);
    }
    // A reference in the value could not make these words: they hold none of its characters.
    if (encoding && tag.name == "annotation-xml") {
      tag.htmlEncoding = EqualsIgnoringCase(value, "text/html") ||
                         EqualsIgnoringCase(value, "application/xhtml+xml");
    }
  }
}

// After "<!": a comment, a document type, a CDATA section or a bogus comment; answers where the
// reading goes on.
size_t HtmlTextTokenizer::MarkupDeclaration(size_t i) {
  const size_t size = m_html.size();
  const auto past = [size](size_t at, size_t length) {
    return at == std::string_view::npos ? size : at + length;
  };
  const std::string_view rest = m_html.substr(i);
  if (rest.starts_with("--")) {
    // "<!-->" and "<!--->" end at once; else the first "--" with any more '-' and then '>'
    // or "!>" ends the comment.
    i += 2;
    if (m_html.substr(i, 1) == ">") return i + 1;
    if (m_html.substr(i, 2) == "->") return i + 2;
    for (size_t dashes = m_html.find("--", i); dashes != std::string_view::npos;
         dashes = m_html.find("--", i)) {
      i = dashes + 2;
      while (i < size && m_html[i] == '-') ++i;
      if (m_html.substr(i, 1) == ">") return i + 1;
      if (m_html.substr(i, 2) == "!>") return i + 2;
    }
    return size;
  }
  if (StartsIgnoringCase(rest, "doctype")) return past(m_html.find('>', i + 7), 1);
  if (rest.starts_with("[CDATA[") && m_sink.InForeignContent()) {
    const size_t end = m_html.find("]]>", i + 7);
    EmitText(i + 7, end == std::string_view::npos ? size : end, false, true);
    return past(end, 3);
  }
  return past(m_html.find('>', i), 1);
}

// Whether the '<' at html[lt] starts the end tag of the element whose text is read.
bool HtmlTextTokenizer::IsEndTagOf(size_t lt) const {
  const size_t nameEnd = lt + 2 + m_rawOwner.size();
  return nameEnd < m_html.size() && m_html[lt + 1] == '/' &&
         EqualsIgnoringCase(m_html.substr(lt + 2, m_rawOwner.size()), m_rawOwner) &&
         EndsTagName(m_html[nameEnd]);
}

// The text of an element read as content says, from html[i]; then its end tag.
size_t HtmlTextTokenizer::Content(size_t i, HtmlContent content) {
  const size_t size = m_html.size();
  const bool references = content == HtmlContent::kRcData;
  size_t end = std::string_view::npos;
  if (content == HtmlContent::kScriptData) {
    end = ScriptDataEnd(i);
  } else if (content != HtmlContent::kPlainText) {
    for (size_t lt = m_html.find('<', i); lt != std::string_view::npos;
         lt = m_html.find('<', lt + 1)) {
      if (IsEndTagOf(lt)) {
        end = lt;
        break;
      }
    }
  }
  EmitText(i, end == std::string_view::npos ? size : end, references, true);
  return end == std::string_view::npos ? size : Tag(end + 2, true);
}

// Where the end tag of a script starts (npos: the text ends first). Inside "<!--" an end tag
// still ends it, unless a "<script" came after the "<!--" (double escaped): then it ends only
// after "</script" and "-->" or after another "</script".
size_t HtmlTextTokenizer::ScriptDataEnd(size_t i) const {
  enum class State { kData, kEscaped, kDoubleEscaped } state = State::kData;
  const size_t size = m_html.size();
  int dashes = 0;  // the '-' just before, in an escaped state (two or more count as two)
  const auto scriptNameAt = [&](size_t at) {
    size_t end = at;
    while (end < size && IsAsciiAlpha(m_html[end])) ++end;
    return end < size && EndsTagName(m_html[end]) &&
                   EqualsIgnoringCase(m_html.substr(at, end - at), "script")
               ? end
               : std::string_view::npos;
  };
  while (i < size) {
    const char c = m_html[i];
    if (state == State::kData) {
      if (c != '<') {
        ++i;
      } else if (IsEndTagOf(i)) {
        return i;
      } else if (m_html.substr(i, 4) == "<!--") {
        state = State::kEscaped;
        dashes = 2;
        i += 4;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '-') {
      dashes = dashes < 2 ? dashes + 1 : 2;
      ++i;
      continue;
    }
    if (c == '>' && dashes == 2) {
      state = State::kData;
      ++i;
      continue;
    }
    dashes = 0;
    if (c != '<') {
      ++i;
      continue;
    }
    if (state == State::kEscaped) {
      if (IsEndTagOf(i)) return i;
      // "<script" and a blank, '/' or '>' (which is text, not the escape's end).
      const size_t name = i + 1 < size && IsAsciiAlpha(m_html[i + 1]) ? scriptNameAt(i + 1)
                                                                      : std::string_view::npos;
      if (name != std::string_view::npos) {
        state = State::kDoubleEscaped;
        i = name + 1;
      } else {
        ++i;
      }
    } else {
      const size_t name =
          i + 1 < size && m_html[i + 1] == '/' ? scriptNameAt(i + 2) : std::string_view::npos;
      if (name != std::string_view::npos) {
        state = State::kEscaped;
        i = name + 1;
      } else {
        ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace platform::mail
