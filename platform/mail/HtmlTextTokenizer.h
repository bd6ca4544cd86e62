#pragma once
// The HTML standard's tokenizer, as far as a text reading needs it: where each tag, comment,
// declaration and character reference starts and ends, the names of tags, and the text between
// them; attributes are read past, not kept. What the tree builder decides for the tokenizer
// (raw text after <script>, <style>, <textarea>..., CDATA sections in SVG and MathML, what a
// NUL becomes) is asked of the sink. One pass, no backtracking: linear in the text, holding
// nothing of it but the name of the last tag. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::mail {

// How the text after a start tag is read.
enum class HtmlContent {
  kData,        // markup
  kRcData,      // text and character references to the element's end tag (<title>, <textarea>)
  kRawText,     // text to the element's end tag (<style>, <xmp>, <iframe>...)
  kScriptData,  // text to the element's end tag, past one inside an escaped "<!--" ... "-->"
  kPlainText,   // text to the end (<plaintext>)
};

struct HtmlTag {
  std::string_view name;  // ASCII letters in lower case; empty when longer than kMaxName
  bool end = false;
  bool selfClosing = false;
  // Attributes the tree builder reads: <font> with color, face or size; <annotation-xml> with
  // an encoding of text/html or application/xhtml+xml.
  bool fontAttributes = false;
  bool htmlEncoding = false;
};

class HtmlTokenSink {
 public:
  virtual ~HtmlTokenSink() = default;
  // Text of the document (UTF-8 as given: malformed sequences stay for the reader).
  virtual void Text(std::string_view utf8) = 0;
  // A NUL in markup's text (elsewhere it is U+FFFD).
  virtual void Null() = 0;
  // Answers how the text after the tag is read.
  virtual HtmlContent StartTag(const HtmlTag& tag) = 0;
  virtual void EndTag(const HtmlTag& tag) = 0;
  // Whether "<![CDATA[" starts a CDATA section here: in SVG or MathML, not in HTML.
  virtual bool InForeignContent() const = 0;
};

class HtmlTextTokenizer {
 public:
  // Names longer than this are no element's the reading knows; the tag still counts.
  static constexpr size_t kMaxName = 64;

  HtmlTextTokenizer(std::string_view html, HtmlTokenSink& sink) : m_html(html), m_sink(sink) {}
  void Run();

 private:
  size_t TagOpen(size_t lt);
  size_t Tag(size_t nameStart, bool end);
  size_t Attributes(size_t i, HtmlTag& tag, bool readsAttributes);
  size_t MarkupDeclaration(size_t i);
  size_t Content(size_t i, HtmlContent content);
  size_t ScriptDataEnd(size_t i) const;
  bool IsEndTagOf(size_t lt) const;
  void EmitText(size_t from, size_t to, bool references, bool nullReplaced);

  std::string_view m_html;
  HtmlTokenSink& m_sink;
  std::string m_name;      // the last tag's name, lower case
  std::string m_rawOwner;  // the element whose raw text or RCDATA is read
};

}  // namespace platform::mail
