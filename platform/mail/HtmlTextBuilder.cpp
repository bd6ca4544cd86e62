#include "platform/mail/HtmlTextBuilder.h"

#include <initializer_list>

#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

bool IsAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

// Line breaks a block element makes where it starts and where it ends: 2 for a paragraph.
int BlockBreaks(std::string_view name) {
  if (IsAnyOf(name, {"p", "table", "hr", "h1", "h2", "h3", "h4", "h5", "h6"})) return 2;
  if (IsAnyOf(name, {"div", "tr", "li", "ul", "ol", "blockquote", "pre", "title"})) return 1;
  return 0;
}

bool IsHtmlWhiteSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ASCII that shows as itself: the printable characters.
bool IsPrintableAscii(unsigned char c) { return c > ' ' && c < 0x7F; }

}  // namespace

bool IsHiddenElement(std::string_view name) {
  for (const std::string_view hidden : kHiddenElements) {
    if (name == hidden) return true;
  }
  return false;
}

void HtmlTextBuilder::StartElement(std::string_view name) {
  if (name == "br") {
    Newline(!m_out.empty() && m_out.back() == '\n' ? 2 : 1);
  } else if (name == "td" || name == "th") {
    BlankBefore();
  } else if (const int breaks = BlockBreaks(name)) {
    Newline(breaks);
  }
}

void HtmlTextBuilder::EndElement(std::string_view name) {
  if (name == "td" || name == "th") {
    BlankBefore();
  } else if (const int breaks = BlockBreaks(name)) {
    Newline(breaks);
  }
}

void HtmlTextBuilder::Text(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    // A run of printable ASCII goes in at once: no blank, nothing that takes no room, nothing
    // that continues or ends an emoji sequence but its end.
    size_t run = i;
    while (run < utf8.size() && IsPrintableAscii(static_cast<unsigned char>(utf8[run]))) ++run;
    if (run > i) {
      if (m_pendingBlank) m_out += ' ';
      m_pendingBlank = false;
      m_pendingJoiner = false;
      m_out.append(utf8.substr(i, run - i));
      m_last = static_cast<unsigned char>(utf8[run - 1]);
      i = run;
      continue;
    }
    const char32_t c = text::NextCodePointOrReplacement(utf8, i);
    // HTML's own white space collapses; the other spaces each show a blank; what takes no
    // room (zero-width characters, bidi controls, soft hyphen) shows nothing.
    if (IsHtmlWhiteSpace(c)) {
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

std::string HtmlTextBuilder::Take() {
  while (!m_out.empty() && (m_out.back() == '\n' || m_out.back() == ' ')) m_out.pop_back();
  return std::move(m_out);
}

void HtmlTextBuilder::Newline(int atMost) {
  m_pendingBlank = false;
  Apart();
  while (!m_out.empty() && m_out.back() == ' ') m_out.pop_back();
  if (m_out.empty()) return;
  int have = 0;
  for (auto it = m_out.rbegin(); it != m_out.rend() && *it == '\n'; ++it) ++have;
  for (; have < atMost; ++have) m_out += '\n';
}

void HtmlTextBuilder::BlankBefore() {
  m_pendingBlank = !m_out.empty() && m_out.back() != '\n';
  Apart();
}

void HtmlTextBuilder::Apart() {
  m_last = 0;
  m_pendingJoiner = false;
}

void HtmlTextBuilder::Show(char32_t c) {
  if (m_pendingBlank) m_out += ' ';
  m_pendingBlank = false;
  if (m_pendingJoiner && text::IsExtendedPictographic(c)) {
    text::AppendUtf8(m_out, text::kZeroWidthJoiner);
  }
  m_pendingJoiner = false;
  text::AppendUtf8(m_out, c);
  m_last = c;
}

// Zero-width padding shows nothing (it would make an SMS Unicode), but a joiner, variation
// selector or tag character that continues an emoji is part of it.
void HtmlTextBuilder::TakingNoRoom(char32_t c) {
  if (!text::ContinuesEmojiSequence(m_pendingJoiner ? text::kZeroWidthJoiner : m_last, c)) return;
  if (c == text::kZeroWidthJoiner) {
    m_pendingJoiner = true;
  } else {
    text::AppendUtf8(m_out, c);
    m_last = c;
  }
}

}  // namespace platform::mail
