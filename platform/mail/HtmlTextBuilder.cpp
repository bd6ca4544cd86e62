#include "platform/mail/HtmlTextBuilder.h"

#include "platform/mail/HtmlTextElements.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

// Line breaks a block element makes where it starts and where it ends: 2 for a paragraph.
int BlockBreaks(uint32_t flags) {
  if (flags & html_elements::kBreakTwo) return 2;
  return flags & html_elements::kBreakOne ? 1 : 0;
}

bool IsHtmlWhiteSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ASCII that shows as itself: the printable characters.
bool IsPrintableAscii(unsigned char c) { return c > ' ' && c < 0x7F; }

}  // namespace

void HtmlTextBuilder::StartElement(std::string_view name) {
  StartElement(html_elements::FlagsOf(name));
}

void HtmlTextBuilder::EndElement(std::string_view name) {
  EndElement(html_elements::FlagsOf(name));
}

void HtmlTextBuilder::StartElement(uint32_t flags) {
  if (flags & html_elements::kLineBreak) {
    Newline(!m_out.empty() && m_out.back() == '\n' ? 2 : 1);
  } else if (flags & html_elements::kCell) {
    BlankBefore();
  } else if (const int breaks = BlockBreaks(flags)) {
    Newline(breaks);
  }
}

void HtmlTextBuilder::EndElement(uint32_t flags) {
  if (flags & html_elements::kCell) {
    BlankBefore();
  } else if (const int breaks = BlockBreaks(flags)) {
    Newline(breaks);
  }
}

void HtmlTextBuilder::Text(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Printable ASCII and HTML's white space are read a byte at a time: no such character
    // takes no room, continues or ends an emoji sequence.
    if (IsPrintableAscii(byte)) {
      size_t run = i + 1;
      while (run < utf8.size() && IsPrintableAscii(static_cast<unsigned char>(utf8[run]))) ++run;
      if (m_pendingBlank) m_out += ' ';
      m_pendingBlank = false;
      m_pendingJoiner = false;
      m_out.append(utf8.data() + i, run - i);
      m_last = static_cast<unsigned char>(utf8[run - 1]);
      i = run;
      continue;
    }
    if (IsHtmlWhiteSpace(byte)) {
      BlankBefore();
      ++i;
      continue;
    }
    const char32_t c = text::NextCodePointOrReplacement(utf8, i);
    // The other spaces each show a blank; what takes no room (zero-width characters, bidi
    // controls, soft hyphen) shows nothing.
    if (text::IsWhiteSpaceCodePoint(c)) {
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
