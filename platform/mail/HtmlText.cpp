// HtmlToText of MailParser.h: the HTML standard's tokenizer (HtmlTextTokenizer.h) read by a
// small part of its tree builder, enough to know what is text and where it is shown: the head
// before the body, the raw text of scripts, styles and the like, paragraphs closed by blocks,
// SVG and MathML, <select>, <template>, a frameset. No tree is built: memory stays within the
// text's size.
#include <string>
#include <vector>

#include "platform/mail/HtmlTextBuilder.h"
#include "platform/mail/HtmlTextElements.h"
#include "platform/mail/HtmlTextTokenizer.h"
#include "platform/mail/MailParser.h"

namespace platform::mail {
namespace {

using namespace html_elements;

// How the text after the start tag of an HTML element is read.
HtmlContent ContentOf(uint32_t flags) {
  if (flags & kRcData) return HtmlContent::kRcData;
  if (flags & kRawText) return HtmlContent::kRawText;
  if (flags & kScriptData) return HtmlContent::kScriptData;
  if (flags & kPlainText) return HtmlContent::kPlainText;
  return HtmlContent::kData;
}

enum class Space { kHtml, kSvg, kMathMl };

// An element open inside SVG or MathML content.
struct OpenElement {
  std::string name;
  Space space;
  uint32_t flags;
  bool htmlIntegration;  // its content is HTML: SVG's foreignObject, desc and title, MathML's
                         // annotation-xml in HTML
  bool mathText;         // MathML's mi, mo, mn, ms, mtext

  bool Special() const { return htmlIntegration || mathText || name == "annotation-xml"; }
};

// At most this many elements open in SVG or MathML, or tables and buttons, are kept; deeper ones
// are closed at once.
constexpr size_t kMaxForeignDepth = 512;

class TextReader final : public HtmlTokenSink {
 public:
  explicit TextReader(size_t sizeHint) : m_builder(sizeHint) {}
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
      if (shown == std::string_view::npos || m_phase == Phase::kFrameset) return;
      utf8.remove_prefix(shown);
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
    const uint32_t flags = FlagsOf(tag.name);
    if (m_phase == Phase::kFrameset) {
      return tag.name == "noframes" ? RawContent(flags, false) : HtmlContent::kData;
    }
    if (ReadsAsForeign(tag)) {
      if (!(flags & kLeavesForeign) && !tag.fontAttributes) {
        OpenForeign(tag, flags, m_foreign.back().space);
        return HtmlContent::kData;
      }
      while (InForeignContent() && !AtIntegrationPoint()) CloseForeign();
    }
    if (tag.name == "html") return HtmlContent::kData;
    if (m_templates == 0 && m_phase != Phase::kBody && HeadStartTag(tag, flags)) {
      return RawContent(flags, false);
    }
    return BodyStartTag(tag, flags);
  }

  void EndTag(const HtmlTag& tag) override {
    m_skipNewline = false;
    if (m_rawShown || m_rawHidden) {
      if (m_rawShown) End(FlagsOf(tag.name));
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
    BodyEndTag(tag, FlagsOf(tag.name));
  }

 private:
  enum class Phase { kBeforeHead, kInHead, kInHeadNoscript, kAfterHead, kBody, kFrameset };

  bool Hidden() const { return m_rawHidden || m_templates > 0 || m_foreignHidden > 0; }
  void Start(uint32_t flags) {
    if (!Hidden()) m_builder.StartElement(flags);
  }
  void End(uint32_t flags) {
    if (!Hidden()) m_builder.EndElement(flags);
  }

  // Raw text or RCDATA after a start tag; shown (between the element's start and end) or not.
  HtmlContent RawContent(uint32_t flags, bool shown) {
    const HtmlContent content = ContentOf(flags);
    if (content == HtmlContent::kData) return content;
    m_rawHidden = !shown;
    if (shown) {
      m_rawShown = content != HtmlContent::kPlainText;
      Start(flags);
      m_skipNewline = (flags & kSkipsNewline) != 0;
    }
    return content;
  }

  // A start tag before the body: true when the head takes it (its content is not shown).
  bool HeadStartTag(const HtmlTag& tag, uint32_t flags) {
    if (tag.name == "head") {
      if (m_phase == Phase::kBeforeHead) m_phase = Phase::kInHead;
      return true;
    }
    if (m_phase == Phase::kInHeadNoscript) {
      if (tag.name == "noscript" ||
          ((flags & kHeadContent) && tag.name != "title" && tag.name != "script" &&
           tag.name != "template" && tag.name != "base")) {
        return true;
      }
      m_phase = Phase::kInHead;  // the noscript ends; the head reads the tag again
    }
    if (tag.name == "noscript" && m_phase != Phase::kAfterHead) {
      m_phase = Phase::kInHeadNoscript;
      return true;
    }
    if (flags & kHeadContent) {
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
    if (tag.name != "body" && tag.name != "html" && tag.name != "br") return false;
    m_phase = Phase::kBody;
    return true;
  }

  HtmlContent BodyStartTag(const HtmlTag& tag, uint32_t flags) {
    if (m_inSelect) {
      if (tag.name == "select") {
        m_inSelect = false;
        return HtmlContent::kData;
      }
      if (flags & kEndsSelect) {
        m_inSelect = false;
      } else if (!(flags & kInSelect)) {
        return HtmlContent::kData;  // no other tag is read inside a select
      }
    }
    if (tag.name == "svg" || tag.name == "math") {
      OpenForeign(tag, flags, tag.name == "svg" ? Space::kSvg : Space::kMathMl);
      return HtmlContent::kData;
    }
    // A cell closes a paragraph left open in the cell before it; a table or a button keeps the
    // paragraph around it for after its end.
    if ((flags & kClosesParagraph) || (flags & kCell) || tag.name == "caption") CloseParagraph();
    if ((flags & kRestoresParagraph) && m_outerParagraphs.size() < kMaxForeignDepth) {
      m_outerParagraphs.push_back(m_paragraph);
    }
    if (flags & kBoundsParagraph) m_paragraph = false;
    if (tag.name == "template") {
      ++m_templates;
      return HtmlContent::kData;
    }
    if (tag.name == "select") m_inSelect = true;
    if (tag.name == "head" || tag.name == "body" || tag.name == "frameset") {
      return HtmlContent::kData;
    }
    if (ContentOf(flags) != HtmlContent::kData) return RawContent(flags, !(flags & kHidden));
    Start(flags);
    if (tag.name == "p") m_paragraph = true;
    if (flags & kVoid) {
      End(flags);
    } else if (!m_foreign.empty() && m_foreign.size() < kMaxForeignDepth && !tag.name.empty()) {
      // An HTML element inside SVG or MathML content: its end tag is to be matched.
      m_foreign.push_back({std::string(tag.name), Space::kHtml, flags, false, false});
    }
    m_skipNewline = (flags & kSkipsNewline) != 0;
    return HtmlContent::kData;
  }

  void BodyEndTag(const HtmlTag& tag, uint32_t flags) {
    if (m_inSelect) {
      if (tag.name == "select" || ((flags & kEndsSelect) && !(flags & (kVoid | kRcData)))) {
        m_inSelect = false;
      }
      return;
    }
    if (tag.name == "br") {
      Start(flags);
      return;
    }
    if (tag.name == "p") m_paragraph = false;
    if (flags & kEndClosesParagraph) CloseParagraph();
    if ((flags & kRestoresParagraph) && !m_outerParagraphs.empty()) {
      m_paragraph = m_outerParagraphs.back();
      m_outerParagraphs.pop_back();
    }
    // An HTML element open inside SVG or MathML content is closed up to it, and what is open
    // inside it; an integration point ends the search (it is special).
    for (size_t i = m_foreign.size(); i > 0; --i) {
      const OpenElement& open = m_foreign[i - 1];
      if (open.space == Space::kHtml && open.name == tag.name) {
        while (m_foreign.size() >= i) CloseForeign();
        return;
      }
      if (open.Special()) break;
    }
    End(flags);
  }

  // Where a paragraph ends for the element that starts or ends: the tree builder closes it.
  void CloseParagraph() {
    if (m_paragraph) End(kBreakTwo);
    m_paragraph = false;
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

  void OpenForeign(const HtmlTag& tag, uint32_t flags, Space space) {
    Start(flags);
    if (tag.selfClosing || m_foreign.size() >= kMaxForeignDepth || tag.name.empty()) {
      End(flags);
      return;
    }
    const bool integration = space == Space::kSvg
                                 ? (flags & kSvgIntegration) != 0
                                 : tag.name == "annotation-xml" && tag.htmlEncoding;
    m_foreign.push_back({std::string(tag.name), space, flags, integration,
                         space == Space::kMathMl && (flags & kMathText)});
    if (flags & kHidden) ++m_foreignHidden;
  }

  void CloseForeign() {
    const uint32_t flags = m_foreign.back().flags;
    if (flags & kHidden) --m_foreignHidden;
    m_foreign.pop_back();
    End(flags);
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
  std::vector<bool> m_outerParagraphs;  // m_paragraph outside each table or button open
  size_t m_templates = 0;              // templates open: their content is not shown
  std::vector<OpenElement> m_foreign;  // from the outermost svg or math element open
  size_t m_foreignHidden = 0;          // hidden elements among them
};

}  // namespace

std::string HtmlToText(std::string_view html) {
  TextReader reader(html.size());
  HtmlTextTokenizer(html, reader).Run();
  return reader.Take();
}

}  // namespace platform::mail
