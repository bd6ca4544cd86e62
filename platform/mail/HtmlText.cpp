// HtmlToText of MailParser.h: the HTML standard's tokenizer (HtmlTextTokenizer.h) read by a
// small part of its tree builder, enough to know what is text and where it is shown: the head
// before the body, the raw text of scripts, styles and the like, SVG and MathML, <select> and
// <template>, a frameset. No tree is built: memory stays within the text's size.
#include <string>
#include <vector>

#include "platform/mail/HtmlTextBuilder.h"
#include "platform/mail/HtmlTextTokenizer.h"
#include "platform/mail/MailParser.h"

namespace platform::mail {
namespace {

bool IsAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

bool IsVoid(std::string_view name) {
  return IsAnyOf(
      name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
             "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Start tags that the head takes (before the body, and after the head's end tag too).
bool BelongsToHead(std::string_view name) {
  return IsAnyOf(name, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script",
                        "style", "template", "title"});
}

// How the text after the start tag of an HTML element is read.
HtmlContent ContentOf(std::string_view name) {
  if (name == "title" || name == "textarea") return HtmlContent::kRcData;
  if (IsAnyOf(name, {"style", "xmp", "iframe", "noembed", "noframes"})) {
    return HtmlContent::kRawText;
  }
  if (name == "script") return HtmlContent::kScriptData;
  if (name == "plaintext") return HtmlContent::kPlainText;
  return HtmlContent::kData;
}

// Start tags that end SVG and MathML content, back to the HTML around it.
bool LeavesForeignContent(const HtmlTag& tag) {
  return tag.fontAttributes ||
         IsAnyOf(tag.name,
                 {"b",       "big",   "blockquote", "body",   "br",     "center", "code", "dd",
                  "div",     "dl",    "dt",         "em",     "embed",  "h1",     "h2",   "h3",
                  "h4",      "h5",    "h6",         "head",   "hr",     "i",      "img",  "li",
                  "listing", "menu",  "meta",       "nobr",   "ol",     "p",      "pre",  "ruby",
                  "s",       "small", "span",       "strong", "strike", "sub",    "sup",  "table",
                  "tt",      "u",     "ul",         "var"});
}

// Start tags that close an open paragraph (in the paragraph's scope).
bool ClosesParagraph(std::string_view name) {
  return IsAnyOf(
      name,
      {"address", "article", "aside",     "blockquote", "center", "details", "dialog",  "dir",
       "div",     "dl",      "fieldset",  "figcaption", "figure", "footer",  "header",  "hgroup",
       "main",    "menu",    "nav",       "ol",         "p",      "search",  "section", "summary",
       "ul",      "h1",      "h2",        "h3",         "h4",     "h5",      "h6",      "pre",
       "listing", "form",    "plaintext", "xmp",        "hr",     "li",      "dd",      "dt"});
}
// End tags that close an open paragraph inside the element they end.
bool EndClosesParagraph(std::string_view name) {
  return name != "p" && name != "hr" && name != "plaintext" && name != "xmp" &&
         (ClosesParagraph(name) || IsAnyOf(name, {"button", "td", "th", "tr", "table", "caption",
                                                  "applet", "marquee", "object"}));
}
// Start tags of the elements that a paragraph outside them does not reach into.
bool BoundsParagraph(std::string_view name) {
  return IsAnyOf(
      name, {"table", "td", "th", "caption", "button", "applet", "marquee", "object", "template"});
}

enum class Space { kHtml, kSvg, kMathMl };

// An element open inside SVG or MathML content.
struct OpenElement {
  std::string name;
  Space space;
  bool htmlIntegration;  // its content is HTML: SVG's foreignObject, desc and title, MathML's
                         // annotation-xml in HTML
  bool mathText;         // MathML's mi, mo, mn, ms, mtext
  bool hidden;
};

// At most this many elements open in SVG or MathML are kept; deeper ones are closed at once.
constexpr size_t kMaxForeignDepth = 512;

class TextReader final : public HtmlTokenSink {
 public:
  std::string Take() { return m_builder.Take(); }

  void Text(std::string_view utf8) override {
    if (m_skipNewline) {
      m_skipNewline = false;
      if (utf8.starts_with("\r\n")) {
        utf8.remove_prefix(2);
      } else if (utf8.starts_with('\n') || utf8.starts_with('\r')) {
        utf8.remove_prefix(1);
      }
    }
    if (Hidden()) return;
    if (m_phase != Phase::kBody) {
      // White space before the body is the head's; any other character starts the body.
      const size_t shown = utf8.find_first_not_of(" \t\n\f\r");
      if (shown == std::string_view::npos) return;
      utf8.remove_prefix(shown);
      if (m_phase == Phase::kFrameset) return;
      m_phase = Phase::kBody;
    }
    m_builder.Text(utf8);
  }

  void Null() override {
    if (InForeignContent()) Text("\xEF\xBF\xBD");
  }

  bool InForeignContent() const override {
    return !m_foreign.empty() && m_foreign.back().space != Space::kHtml;
  }

  HtmlContent StartTag(const HtmlTag& tag) override {
    m_skipNewline = false;
    if (m_phase == Phase::kFrameset) {
      return tag.name == "noframes" ? RawContent(tag.name, false) : HtmlContent::kData;
    }
    if (ReadsAsForeign(tag)) {
      if (!LeavesForeignContent(tag)) {
        OpenForeign(tag, m_foreign.back().space);
        return HtmlContent::kData;
      }
      while (InForeignContent() && !AtIntegrationPoint()) CloseForeign();
    }
    if (tag.name == "html") return HtmlContent::kData;
    if (m_templates == 0 && m_phase != Phase::kBody && HeadStartTag(tag)) {
      return RawContent(tag.name, false);
    }
    return BodyStartTag(tag);
  }

  void EndTag(const HtmlTag& tag) override {
    m_skipNewline = false;
    if (m_rawShown || m_rawHidden) {
      if (m_rawShown) End(tag.name);
      m_rawShown = m_rawHidden = false;
      return;
    }
    if (m_phase == Phase::kFrameset) return;
    if (InForeignContent() && ForeignEndTag(tag)) return;
    if (tag.name == "template") {
      if (m_templates > 0) --m_templates;
      return;
    }
    if (m_templates == 0 && m_phase != Phase::kBody && !HeadEndTag(tag)) return;
    BodyEndTag(tag);
  }

 private:
  enum class Phase { kBeforeHead, kInHead, kInHeadNoscript, kAfterHead, kBody, kFrameset };

  bool Hidden() const { return m_rawHidden || m_templates > 0 || m_foreignHidden > 0; }
  void Start(std::string_view name) {
    if (!Hidden()) m_builder.StartElement(name);
  }
  void End(std::string_view name) {
    if (!Hidden()) m_builder.EndElement(name);
  }

  // Raw text or RCDATA after a start tag; shown (between the element's start and end) or not.
  HtmlContent RawContent(std::string_view name, bool shown) {
    const HtmlContent content = ContentOf(name);
    if (content == HtmlContent::kData) return content;
    m_rawHidden = !shown;
    if (shown) {
      m_rawShown = content != HtmlContent::kPlainText;
      Start(name);
      m_skipNewline = name == "textarea";
    }
    return content;
  }

  // A start tag before the body: true when the head takes it (its content is not shown).
  bool HeadStartTag(const HtmlTag& tag) {
    if (tag.name == "head") {
      if (m_phase == Phase::kBeforeHead) m_phase = Phase::kInHead;
      return true;
    }
    if (m_phase == Phase::kInHeadNoscript) {
      if (IsAnyOf(tag.name,
                  {"basefont", "bgsound", "link", "meta", "noframes", "style", "noscript"})) {
        return true;
      }
      m_phase = Phase::kInHead;  // the noscript ends; the head reads the tag again
    }
    if (tag.name == "noscript" && m_phase != Phase::kAfterHead) {
      m_phase = Phase::kInHeadNoscript;
      return true;
    }
    if (BelongsToHead(tag.name)) {
      if (m_phase == Phase::kBeforeHead) m_phase = Phase::kInHead;
      if (tag.name == "template") ++m_templates;
      return true;
    }
    m_phase = tag.name == "frameset" ? Phase::kFrameset : Phase::kBody;
    return tag.name == "frameset" || tag.name == "body";
  }

  // An end tag before the body: true when it goes on to the body.
  bool HeadEndTag(const HtmlTag& tag) {
    if (m_phase == Phase::kInHeadNoscript) {
      if (tag.name == "noscript") m_phase = Phase::kInHead;
      if (tag.name != "br") return false;
    }
    if (tag.name == "head" && m_phase != Phase::kAfterHead) {
      m_phase = Phase::kAfterHead;
      return false;
    }
    if (!IsAnyOf(tag.name, {"body", "html", "br"})) return false;
    m_phase = Phase::kBody;
    return true;
  }

  HtmlContent BodyStartTag(const HtmlTag& tag) {
    if (m_inSelect) {
      if (tag.name == "select") {
        m_inSelect = false;
        return HtmlContent::kData;
      }
      if (IsAnyOf(tag.name, {"input", "keygen", "textarea", "caption", "table", "tbody", "tfoot",
                             "thead", "tr", "td", "th"})) {
        m_inSelect = false;
      } else if (!IsAnyOf(tag.name, {"option", "optgroup", "hr", "script", "template"})) {
        return HtmlContent::kData;  // no other tag is read inside a select
      }
    }
    const std::string_view name = tag.name == "image" ? std::string_view("img") : tag.name;
    if (name == "svg" || name == "math") {
      OpenForeign(tag, name == "svg" ? Space::kSvg : Space::kMathMl);
      return HtmlContent::kData;
    }
    if (ClosesParagraph(name)) CloseParagraph();
    if (BoundsParagraph(name)) m_paragraph = false;
    if (name == "template") {
      ++m_templates;
      return HtmlContent::kData;
    }
    if (name == "select") m_inSelect = true;
    if (IsAnyOf(name, {"head", "body", "frameset"})) return HtmlContent::kData;
    if (ContentOf(name) != HtmlContent::kData) return RawContent(name, !IsHiddenElement(name));
    Start(name);
    if (name == "p") m_paragraph = true;
    if (IsVoid(name)) {
      End(name);
    } else if (!m_foreign.empty() && m_foreign.size() < kMaxForeignDepth && !name.empty()) {
      // An HTML element inside SVG or MathML content: its end tag is to be matched.
      m_foreign.push_back({std::string(name), Space::kHtml, false, false, false});
    }
    m_skipNewline = IsAnyOf(name, {"pre", "listing", "textarea"});
    return HtmlContent::kData;
  }

  void BodyEndTag(const HtmlTag& tag) {
    if (m_inSelect) {
      if (IsAnyOf(tag.name,
                  {"select", "caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"})) {
        m_inSelect = false;
      }
      return;
    }
    if (tag.name == "br") {
      Start("br");
      return;
    }
    if (tag.name == "p") m_paragraph = false;
    if (EndClosesParagraph(tag.name)) CloseParagraph();
    // An HTML element open inside SVG or MathML content is closed up to it, and what is open
    // inside it; an integration point ends the search (it is special).
    for (size_t i = m_foreign.size(); i > 0; --i) {
      const OpenElement& open = m_foreign[i - 1];
      if (open.space == Space::kHtml && open.name == tag.name) {
        while (m_foreign.size() >= i) CloseForeign();
        return;
      }
      if (open.htmlIntegration || open.mathText || open.name == "annotation-xml") break;
    }
    End(tag.name);
  }

  // Whether the tag is read by the rules of SVG and MathML content.
  bool ReadsAsForeign(const HtmlTag& tag) const {
    if (!InForeignContent()) return false;
    const OpenElement& current = m_foreign.back();
    if (current.mathText && tag.name != "mglyph" && tag.name != "malignmark") return false;
    if (current.space == Space::kMathMl && current.name == "annotation-xml" && tag.name == "svg") {
      return false;
    }
    return !current.htmlIntegration;
  }

  bool AtIntegrationPoint() const {
    return m_foreign.back().htmlIntegration || m_foreign.back().mathText;
  }

  void OpenForeign(const HtmlTag& tag, Space space) {
    Start(tag.name);
    if (tag.selfClosing || m_foreign.size() >= kMaxForeignDepth || tag.name.empty()) {
      End(tag.name);
      return;
    }
    const bool svg = space == Space::kSvg;
    const bool math = space == Space::kMathMl;
    OpenElement element{std::string(tag.name), space,
                        (svg && IsAnyOf(tag.name, {"foreignobject", "desc", "title"})) ||
                            (math && tag.name == "annotation-xml" && tag.htmlEncoding),
                        math && IsAnyOf(tag.name, {"mi", "mo", "mn", "ms", "mtext"}),
                        IsHiddenElement(tag.name)};
    if (element.hidden) ++m_foreignHidden;
    m_foreign.push_back(std::move(element));
  }

  // Where a paragraph ends for the element that starts or ends: the tree builder closes it.
  void CloseParagraph() {
    if (m_paragraph) End("p");
    m_paragraph = false;
  }

  void CloseForeign() {
    if (m_foreign.back().hidden) --m_foreignHidden;
    End(m_foreign.back().name);
    m_foreign.pop_back();
  }

  // An end tag in SVG or MathML content: true when it closed what it names there. "</p>" and
  // "</br>" end the foreign content and go on to HTML, as does a name that is not open there.
  bool ForeignEndTag(const HtmlTag& tag) {
    if (tag.name == "p" || tag.name == "br") {
      while (InForeignContent() && !AtIntegrationPoint()) CloseForeign();
      return false;
    }
    for (size_t i = m_foreign.size(); i > 0; --i) {
      if (m_foreign[i - 1].space == Space::kHtml) return false;
      if (m_foreign[i - 1].name == tag.name) {
        while (m_foreign.size() >= i) CloseForeign();
        return true;
      }
    }
    return false;
  }

  HtmlTextBuilder m_builder;
  Phase m_phase = Phase::kBeforeHead;
  bool m_rawHidden = false;    // the raw text being read is not shown
  bool m_rawShown = false;     // the raw text being read is shown: its element ends at its end tag
  bool m_skipNewline = false;  // a line feed right after <pre>, <listing> or <textarea> is none
  bool m_inSelect = false;
  bool m_paragraph = false;            // a paragraph is open: a block that starts or ends closes it
  size_t m_templates = 0;              // templates open: their content is not shown
  std::vector<OpenElement> m_foreign;  // from the outermost svg or math element open
  size_t m_foreignHidden = 0;          // hidden elements among them
};

}  // namespace

std::string HtmlToText(std::string_view html) {
  TextReader reader;
  HtmlTextTokenizer(html, reader).Run();
  return reader.Take();
}

}  // namespace platform::mail
