#pragma once
// The plain text of an HTML document's visible elements, made from their start and end and the
// text between, in the order of the document's tree: a line break at <br> (two in a row leave an
// empty line) and where a block element starts or ends (an empty line around paragraphs,
// headings, tables and rules); a blank between table cells; runs of HTML's white space one
// blank; other spaces (White_Space) each a blank; characters that take no room
// (Default_Ignorable_Code_Point) nothing, unless they continue an emoji sequence
// (platform/text/BlankText.h); a malformed UTF-8 sequence U+FFFD; lines end in LF, no blank or
// line break first or last. Whoever walks the document leaves out the elements that are not
// shown (html_elements::kHidden: the head, scripts, styles,
// templates and the raw text of frames and embeds). One document per builder; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::mail {

class HtmlTextBuilder {
 public:
  // sizeHint: what the text may come to (the HTML's size): room for it is taken at once, whose
  // pages cost nothing until they are written.
  explicit HtmlTextBuilder(size_t sizeHint = 0) { m_out.reserve(sizeHint); }
  // Of the element's name (ASCII lower case), or its flags (HtmlTextElements.h).
  void StartElement(std::string_view name);
  void EndElement(std::string_view name);
  void StartElement(uint32_t flags);
  void EndElement(uint32_t flags);
  void Text(std::string_view utf8);
  // The text made; the builder is spent.
  std::string Take();

 private:
  void Newline(int atMost);
  void BlankBefore();
  void Apart();
  void Show(char32_t c);
  void TakingNoRoom(char32_t c);

  std::string m_out;
  bool m_pendingBlank = false;
  // The last character shown, 0 after a blank or a line break; a joiner after an emoji waits
  // for the next character: it stays only before a pictograph.
  char32_t m_last = 0;
  bool m_pendingJoiner = false;
};

}  // namespace platform::mail
