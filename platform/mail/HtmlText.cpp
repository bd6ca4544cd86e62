// HtmlToText of MailParser.h, on libxml2's HTML parser: its events, no tree (memory stays
// within the text's size), fed through the push interface so that every start tag is seen
// before the parser reads it.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

// The parser compares each attribute of a start tag with every one before it: a tag of 40,000
// attributes took it 6 s. Past this many a tag's attributes are left out (none is ever shown).
constexpr size_t kMaxAttributes = 64;
// Nesting deeper than this ends the text, as it ends the parser's reading of a whole document;
// its push reading has no such bound, and an end tag costs it the depth (50,000 unclosed
// elements and as many stray end tags took 30 s).
constexpr size_t kMaxDepth = 256;

struct TextBuilder {
  std::string out;
  bool pendingBlank = false;
  size_t hidden = 0;  // depth inside script, style or head
  size_t depth = 0;

  void Newline(int atMost) {
    pendingBlank = false;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) return;
    int have = 0;
    for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it) ++have;
    for (; have < atMost; ++have) out += '\n';
  }
  void BlankBefore() { pendingBlank = !out.empty() && out.back() != '\n'; }
  void Text(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
      const char32_t c = text::NextCodePointOrReplacement(utf8, i);
      // HTML's own white space collapses; the other spaces each show a blank; what takes no
      // room (zero-width characters, bidi controls, soft hyphen) shows nothing.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        BlankBefore();
        continue;
      }
      const bool space = text::IsWhiteSpaceCodePoint(c);
      if (!space && text::IsBlankCodePoint(c)) continue;
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      if (space) {
        out += ' ';
      } else {
        text::AppendUtf8(out, c);
      }
    }
  }
};

bool Is(const xmlChar* name, const char* tag) {
  return std::strcmp(reinterpret_cast<const char*>(name), tag) == 0;
}

// Line breaks a block element makes where it starts and where it ends: 2 for a paragraph.
int BlockBreaks(const xmlChar* name) {
  for (const char* p : {"p", "table", "hr", "h1", "h2", "h3", "h4", "h5", "h6"}) {
    if (Is(name, p)) return 2;
  }
  for (const char* b : {"div", "tr", "li", "ul", "ol", "blockquote", "pre", "title"}) {
    if (Is(name, b)) return 1;
  }
  return 0;
}

bool IsHidden(const xmlChar* name) {
  return Is(name, "script") || Is(name, "style") || Is(name, "head");
}

TextBuilder& Builder(void* ctx) { return *static_cast<TextBuilder*>(ctx); }

void OnStart(void* ctx, const xmlChar* name, const xmlChar** /*attributes*/) {
  TextBuilder& b = Builder(ctx);
  ++b.depth;
  if (b.hidden > 0 || IsHidden(name)) {
    ++b.hidden;
  } else if (Is(name, "br")) {
    b.Newline(!b.out.empty() && b.out.back() == '\n' ? 2 : 1);
  } else if (Is(name, "td") || Is(name, "th")) {
    b.BlankBefore();
  } else if (const int breaks = BlockBreaks(name)) {
    b.Newline(breaks);
  }
}

void OnEnd(void* ctx, const xmlChar* name) {
  TextBuilder& b = Builder(ctx);
  if (b.depth > 0) --b.depth;
  if (b.hidden > 0) {
    --b.hidden;
  } else if (Is(name, "td") || Is(name, "th")) {
    b.BlankBefore();
  } else if (const int breaks = BlockBreaks(name)) {
    b.Newline(breaks);
  }
}

void OnText(void* ctx, const xmlChar* text, int length) {
  TextBuilder& b = Builder(ctx);
  if (b.hidden == 0) b.Text({reinterpret_cast<const char*>(text), static_cast<size_t>(length)});
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the start tag at html[start] == '<' ends (past its '>', or at the text's end), read as
// the parser waits for it: a '>' in a quoted value does not end it; and where its attribute
// number kMaxAttributes + 1 starts (npos: it has no more).
struct TagExtent {
  size_t end;
  size_t cut;
};
TagExtent FindTagEnd(std::string_view html, size_t start) {
  enum { Name, BeforeAttribute, Attribute, AfterAttribute, BeforeValue, Quoted, Unquoted };
  int state = Name;
  char quote = 0;
  size_t attributes = 0;
  size_t cut = std::string_view::npos;
  for (size_t i = start + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (state == Quoted) {
      if (c == quote) state = BeforeAttribute;
      continue;
    }
    if (c == '>') return {i + 1, cut};
    const bool space = IsHtmlSpace(c);
    if (state == AfterAttribute && c == '=') {
      state = BeforeValue;
    } else if (state == BeforeAttribute || state == AfterAttribute) {
      if (!space && c != '/') {
        state = Attribute;
        if (++attributes == kMaxAttributes + 1) cut = i;
      }
    } else if (state == Attribute) {
      if (space) state = AfterAttribute;
      if (c == '=') state = BeforeValue;
    } else if (state == BeforeValue) {
      if (c == '"' || c == '\'') {
        quote = c;
        state = Quoted;
      } else if (!space) {
        state = Unquoted;
      }
    } else if (space) {  // after the name or an unquoted value
      state = BeforeAttribute;
    }
  }
  return {html.size(), cut};
}

// The parser reads the rest of a text after a malformed UTF-8 sequence as Latin-1, and a NUL
// ends its reading: both become U+FFFD first.
bool IsCleanUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const std::optional<char32_t> c = text::NextCodePoint(text, i);
    if (!c || *c == 0) return false;
  }
  return true;
}
std::string CleanUtf8(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text::NextCodePointOrReplacement(text, i);
    text::AppendUtf8(clean, c == 0 ? text::kReplacementChar : c);
  }
  return clean;
}

using Parser = std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)>;

size_t ParserOffset(const htmlParserCtxt& parser) {
  const xmlParserInput& in = *parser.input;
  return in.consumed + static_cast<size_t>(in.cur - in.base);
}

// The parser and how much it has been given (a cut tag gives it less than the text holds).
struct Feeder {
  htmlParserCtxt& parser;
  size_t given = 0;

  void Give(std::string_view bytes) {
    constexpr size_t kMaxChunk = 1u << 30;  // the parser counts in int
    for (size_t at = 0; at < bytes.size(); at += kMaxChunk) {
      const std::string_view chunk = bytes.substr(at, kMaxChunk);
      htmlParseChunk(&parser, chunk.data(), static_cast<int>(chunk.size()), 0);
    }
    given += bytes.size();
  }
};

// Reads html from start as one document into builder; answers where text follows the
// document's end ("</html>" and more: read as the next document), or html's size.
size_t ReadDocument(std::string_view html, size_t start, TextBuilder& builder) {
  htmlSAXHandler events{};
  events.startElement = OnStart;
  events.endElement = OnEnd;
  events.characters = OnText;
  events.ignorableWhitespace = OnText;
  events.cdataBlock = [](void*, const xmlChar*, int) {};  // script and style content
  Parser parser(htmlCreatePushParserCtxt(&events, &builder, nullptr, 0, nullptr,
                                         XML_CHAR_ENCODING_UTF8),
                htmlFreeParserCtxt);
  if (!parser) throw std::bad_alloc();
  // No network, no entities but HTML's own, no error output; the text is UTF-8 whatever a
  // <meta> in it says.
  htmlCtxtUseOptions(parser.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                       HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                       HTML_PARSE_IGNORE_ENC);
  // Fed up to each '<' before a letter or '/': where the parser then waits for a start tag to
  // end, the tag goes in whole, cut after kMaxAttributes attributes; what follows the document's
  // end is given again to the next.
  Feeder feeder{*parser};
  size_t fed = start;
  while (fed < html.size() && parser->instate != XML_PARSER_EOF) {
    size_t lt = html.find('<', fed);
    while (lt != std::string_view::npos && lt + 1 < html.size() && !IsAsciiLetter(html[lt + 1]) &&
           html[lt + 1] != '/')
      lt = html.find('<', lt + 1);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) {
      feeder.Give(html.substr(fed));
      fed = html.size();
      break;
    }
    feeder.Give(html.substr(fed, lt + 2 - fed));
    fed = lt + 2;
    if (builder.depth > kMaxDepth) return html.size();
    if (parser->instate != XML_PARSER_START_TAG) continue;
    // Waiting at another tag than this '<': never seen, but then read no further.
    if (ParserOffset(*parser) + 2 != feeder.given) break;
    const TagExtent tag = FindTagEnd(html, lt);
    if (tag.cut == std::string_view::npos) {
      feeder.Give(html.substr(fed, tag.end - fed));
    } else {
      feeder.Give(html.substr(fed, tag.cut - fed));
      feeder.Give(">");
    }
    fed = tag.end;
  }
  size_t next = html.size();
  // Text after the end of the document stops the parser where it stands, inside what it was
  // last given, which is the text's own bytes.
  if (parser->instate == XML_PARSER_EOF && parser->errNo == XML_ERR_DOCUMENT_END) {
    const size_t unread = feeder.given - ParserOffset(*parser);
    if (unread <= fed - start) next = fed - unread;
  }
  htmlParseChunk(parser.get(), nullptr, 0, 1);
  return next > start ? next : html.size();
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  // Once per process: after it the parser may run on any thread.
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  std::string clean;
  if (!IsCleanUtf8(html)) {
    clean = CleanUtf8(html);
    html = clean;
  }
  TextBuilder builder;
  for (size_t start = 0; start < html.size();) start = ReadDocument(html, start, builder);
  std::string& out = builder.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return std::move(out);
}

}  // namespace platform::mail
