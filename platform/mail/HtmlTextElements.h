#pragma once
// What the HTML text reading knows of an element by its name (ASCII lower case, as the
// tokenizer gives it): its line breaks, whether it is shown, how the text after its start tag
// is read, and its part in the tree builder's rules that the reading follows. Pure; any thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::mail::html_elements {

enum Flag : uint32_t {
  kBreakOne = 1u << 0,            // a line break where it starts and where it ends
  kBreakTwo = 1u << 1,            // an empty line there (paragraphs, headings, tables, rules)
  kLineBreak = 1u << 2,           // <br>
  kCell = 1u << 3,                // a blank between table cells
  kHidden = 1u << 4,              // its content is never shown
  kVoid = 1u << 5,                // it has no content and no end tag
  kHeadContent = 1u << 6,         // before the body, the head takes it
  kLeavesForeign = 1u << 7,       // its start tag ends SVG and MathML content
  kClosesParagraph = 1u << 8,     // its start tag closes an open paragraph
  kEndClosesParagraph = 1u << 9,  // its end tag closes a paragraph open inside it
  kBoundsParagraph = 1u << 10,    // a paragraph around it is out of reach inside it
  kRcData = 1u << 11,             // text and references up to its end tag
  kRawText = 1u << 12,            // text up to its end tag
  kScriptData = 1u << 13,         // script text up to its end tag
  kPlainText = 1u << 14,          // text to the end
  kSkipsNewline = 1u << 15,       // a line feed right after its start tag is none
  kInSelect = 1u << 16,           // read inside a <select>
  kEndsSelect = 1u << 17,         // its start tag inside a <select> closes the select
  kSvgIntegration = 1u << 18,     // in SVG its content is HTML
  kMathText = 1u << 19,           // in MathML its content is text and HTML
  kRestoresParagraph = 1u << 20,  // a paragraph around it is in reach again after its end tag
};

// The flags of the element of that name; 0 for a name the reading does not know.
uint32_t FlagsOf(std::string_view name);
// The names of the elements that have every one of flags.
std::vector<std::string_view> NamesWith(uint32_t flags);

}  // namespace platform::mail::html_elements
