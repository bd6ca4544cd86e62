// HtmlToText of MailParser.h, on libxml2's HTML parser: its events, no tree (memory stays
// within the text's size), fed through the push interface so that every start tag is seen
// before the parser reads it.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/mail/HtmlReferences.h"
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
  // The last character shown, 0 after a blank or a line break; a joiner after an emoji waits
  // for the next character: it stays only before a pictograph.
  char32_t last = 0;
  bool pendingJoiner = false;
  size_t hidden = 0;  // depth inside script, style or head
  size_t depth = 0;

  void Newline(int atMost) {
    pendingBlank = false;
    Apart();
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) return;
    int have = 0;
    for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it) ++have;
    for (; have < atMost; ++have) out += '\n';
  }
  void BlankBefore() {
    pendingBlank = !out.empty() && out.back() != '\n';
    Apart();
  }
  void Apart() {
    last = 0;
    pendingJoiner = false;
  }
  void Text(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
      const char32_t c = text::NextCodePointOrReplacement(utf8, i);
      // HTML's own white space collapses; the other spaces each show a blank; what takes no
      // room (zero-width characters, bidi controls, soft hyphen) shows nothing.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        BlankBefore();
      } else if (text::IsWhiteSpaceCodePoint(c)) {
        Show(' ');
      } else if (text::IsBlankCodePoint(c)) {
        TakingNoRoom(c);
      } else {
        Show(c);
      }
    }
  }
  void Show(char32_t c) {
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    if (pendingJoiner && text::IsExtendedPictographic(c)) text::AppendUtf8(out, text::kZeroWidthJoiner);
    pendingJoiner = false;
    text::AppendUtf8(out, c);
    last = c;
  }
  // Zero-width padding shows nothing (it would make an SMS Unicode), but a joiner, variation
  // selector or tag character that continues an emoji is part of it.
  void TakingNoRoom(char32_t c) {
    if (!text::ContinuesEmojiSequence(pendingJoiner ? text::kZeroWidthJoiner : last, c)) return;
    if (c == text::kZeroWidthJoiner) {
      pendingJoiner = true;
    } else {
      text::AppendUtf8(out, c);
      last = c;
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

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// What the parser takes for a blank inside a tag (not form feed), and for a name.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_' || c == ':' || c == '.'; }
bool IsNameCharacter(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
// Whether a comment or a document type declaration starts at text[0] == '<'.
bool StartsDeclaration(std::string_view text) {
  constexpr std::string_view kDoctype = "<!DOCTYPE";
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return text.starts_with("<!--") ||
         (text.size() >= kDoctype.size() &&
          std::equal(kDoctype.begin(), kDoctype.end(), text.begin(),
                     [&](char d, char c) { return d == upper(c); }));
}
// The parser reads at most this many characters as one name; the rest starts the next one.
constexpr size_t kMaxNameLength = 100;

// A start tag as the parser reads it, from html[start] == '<': where it ends (past its '>' or
// "/>", or at the text's end; a '>' in a quoted value does not end it); where its attribute
// number kMaxAttributes + 1 starts (npos: it has no more); and each quote that opens no value
// (one where no attribute name starts, or in an unquoted value), given to stray(i).
struct TagExtent {
  size_t end;
  size_t cut;
};
template <typename Stray>
TagExtent ReadStartTag(std::string_view html, size_t start, Stray&& stray) {
  const size_t size = html.size();
  size_t i = start + 1;
  const auto name = [&] {
    const size_t from = i;
    while (i < size && i - from < kMaxNameLength && IsNameCharacter(html[i])) ++i;
  };
  const auto blanks = [&] {
    while (i < size && IsTagBlank(html[i])) ++i;
  };
  const auto until = [&](auto stop) {
    for (; i < size && !stop(html[i]); ++i) {
      if (html[i] == '"' || html[i] == '\'') stray(i);
    }
  };
  name();
  size_t attributes = 0;
  size_t cut = std::string_view::npos;
  for (blanks(); i < size; blanks()) {
    if (html[i] == '>') return {i + 1, cut};
    if (html[i] == '/' && i + 1 < size && html[i + 1] == '>') return {i + 2, cut};
    if (!IsNameStart(html[i])) {
      // No attribute: passed over up to a blank or the tag's end.
      until([&](char c) {
        return IsTagBlank(c) || c == '>' || (c == '/' && i + 1 < size && html[i + 1] == '>');
      });
      continue;
    }
    if (++attributes == kMaxAttributes + 1) cut = i;
    name();
    blanks();
    if (i == size || html[i] != '=') continue;
    ++i;
    blanks();
    if (i < size && (html[i] == '"' || html[i] == '\'')) {
      const size_t close = html.find(html[i], i + 1);
      i = close == std::string_view::npos ? size : close + 1;
    } else {
      until([](char c) { return IsTagBlank(c) || c == '>'; });
    }
  }
  return {size, cut};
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

// Whether a processing instruction's name starts at html[i], as the parser reads a name's
// first character (a letter by libxml2's own table, '_' or ':').
bool StartsTarget(std::string_view html, size_t i) {
  const char32_t c = text::NextCodePointOrReplacement(html, i);
  return c == '_' || c == ':' || xmlIsLetter(static_cast<int>(c)) != 0;
}

// Whether the '<' at html[i] starts what the parser reads as more than text: a start or end
// tag, a comment, a document type, a processing instruction. "</" or "<?" naming nothing it
// drops (once a '>' comes), and it shows a '<' before anything else.
bool StartsMarkup(std::string_view html, size_t i) {
  if (i + 2 >= html.size()) return i + 1 < html.size() && IsAsciiLetter(html[i + 1]);
  const char c = html[i + 1];
  return IsAsciiLetter(c) || (c == '/' && IsNameStart(html[i + 2])) ||
         (c == '?' && StartsTarget(html, i + 2)) ||
         (c == '!' && StartsDeclaration(html.substr(i)));
}

// The first markup from html[from] on, or npos.
size_t NextMarkup(std::string_view html, size_t from) {
  for (size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (StartsMarkup(html, i)) return i;
  }
  return std::string_view::npos;
}

// Whether the parser, standing at html[at] in its state, reads the '<' at html[lt] (before a
// letter) as a start tag: where it waits at it; and where it waits at an opening that it then
// drops or shows as text, reading on up to lt with no markup between (markupAfterOpening: the
// first after the opening's two characters; no '>' lies between either, or it would wait no
// more). Such openings are "</" naming nothing inside an element (outside every element the
// document ends there instead), "<?" naming nothing, and before the document's first element
// "<!" that starts no comment or document type (it waits for nine bytes).
bool ReadsAsStartTag(const htmlParserCtxt& parser, std::string_view html, size_t at, size_t lt,
                     size_t markupAfterOpening) {
  if (parser.instate == XML_PARSER_START_TAG) return at == lt;
  if (at >= lt || markupAfterOpening != lt || StartsMarkup(html, at)) return false;
  const std::string_view opening = html.substr(at, 2);
  if (opening == "</") return parser.instate == XML_PARSER_END_TAG && parser.nameNr > 0;
  if (opening == "<?") {
    return parser.instate == XML_PARSER_MISC || parser.instate == XML_PARSER_CONTENT;
  }
  return opening == "<!" && parser.instate == XML_PARSER_MISC && lt < at + 9;
}

// Reads html from start as one document into builder; answers where the next document starts
// (text after the document's end, "</html>", or a tag the parser came to too late), or html's
// size.
size_t ReadDocument(std::string_view html, size_t start, TextBuilder& builder) {
  // A parser stopped unfinished closed none of its elements.
  builder.hidden = 0;
  builder.depth = 0;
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
  // Fed up to each '<' before a letter or '/': where the parser then reads a start tag
  // (ReadsAsStartTag), the tag goes in whole, cut after kMaxAttributes attributes, its quotes
  // that open no value made '`'; what follows the document's end is given again to the next.
  Feeder feeder{*parser};
  size_t fed = start;
  size_t waitingAt = std::string_view::npos;
  size_t markupAfterWaiting = std::string_view::npos;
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
    if (!IsAsciiLetter(html[lt + 1])) continue;
    // Where the parser stands in the text: what it was given since the last cut tag is the
    // text's own bytes.
    const size_t unread = feeder.given - ParserOffset(*parser);
    const size_t at = unread <= fed - start ? fed - unread : start;
    if (parser->instate == XML_PARSER_START_TAG && at != lt) {
      // Waiting at an earlier tag, given before the parser came to it by a wait of its own not
      // read below ("<!<b>x<b<i>": at "<!" it waits for nine bytes): this parser stops where it
      // stands and that tag starts the next document, read as any other, so that no text is
      // lost and no tag goes in unread (it read no further here once: the rest was lost).
      if (at > start) return at;
      feeder.Give(html.substr(fed));
      fed = html.size();
      break;
    }
    // Looked for once per place the parser waits at: the checks of the '<'s after it would
    // pass over the same text again.
    if (at != waitingAt) {
      waitingAt = at;
      markupAfterWaiting = at + 2 <= lt ? NextMarkup(html, at + 2) : std::string_view::npos;
    }
    if (!ReadsAsStartTag(*parser, html, at, lt, markupAfterWaiting)) continue;
    bool strayQuotes = false;
    const TagExtent tag = ReadStartTag(html, lt, [&](size_t) { strayQuotes = true; });
    const size_t kept = std::min(tag.end, tag.cut);
    if (!strayQuotes) {
      feeder.Give(html.substr(fed, kept - fed));
    } else {
      // The parser waits for a tag's end taking any quote for the start of a value, and for
      // its match: after "<p title=x'y>" it held back the rest of the text. It reads a quote
      // that opens no value as it reads '`' (a character of a name or a value, never shown).
      std::string given(html.substr(fed, kept - fed));
      ReadStartTag(html, lt, [&](size_t i) {
        if (i >= fed && i < kept) given[i - fed] = '`';
      });
      feeder.Give(given);
    }
    if (tag.cut != std::string_view::npos) feeder.Give(">");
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
  std::string owned;  // the text as the parser is to read it, where that differs from html
  if (!IsCleanUtf8(html)) {
    owned = CleanUtf8(html);
    html = owned;
  }
  // Every character reference as the HTML standard reads it (HtmlReferences.h).
  if (html.find('&') != std::string_view::npos) {
    std::string turned;
    AppendWithNumericReferences(turned, html);
    owned = std::move(turned);
    html = owned;
  }
  TextBuilder builder;
  for (size_t start = 0; start < html.size();) start = ReadDocument(html, start, builder);
  std::string& out = builder.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return std::move(out);
}

}  // namespace platform::mail
