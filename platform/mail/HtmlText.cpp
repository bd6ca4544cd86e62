// HtmlToText of MailParser.h: pure text code.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A reference to no character (NUL, a surrogate, beyond U+10FFFF) shows U+FFFD; one of a space
// shows a blank, one of a character without width nothing.
void AppendReferenced(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = text::kReplacementChar;
  const auto c = static_cast<char32_t>(cp);
  if (text::IsBlankCodePoint(c)) {
    const bool zeroWidth =
        (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || c == 0x00AD || c == 0x180E;
    if (!zeroWidth) out += ' ';
    return;
  }
  text::AppendUtf8(out, c);
}

struct Entity {
  const char* name;
  uint32_t cp;
};
constexpr std::array<Entity, 28> kEntities{{{"amp", '&'},
                                            {"lt", '<'},
                                            {"gt", '>'},
                                            {"quot", '"'},
                                            {"apos", '\''},
                                            {"nbsp", 0xA0},
                                            {"ensp", 0x2002},
                                            {"emsp", 0x2003},
                                            {"emsp13", 0x2004},
                                            {"emsp14", 0x2005},
                                            {"numsp", 0x2007},
                                            {"puncsp", 0x2008},
                                            {"thinsp", 0x2009},
                                            {"hairsp", 0x200A},
                                            {"MediumSpace", 0x205F},
                                            {"ZeroWidthSpace", 0x200B},
                                            {"zwnj", 0x200C},
                                            {"zwj", 0x200D},
                                            {"lrm", 0x200E},
                                            {"rlm", 0x200F},
                                            {"NoBreak", 0x2060},
                                            {"shy", 0xAD},
                                            {"copy", 0xA9},
                                            {"reg", 0xAE},
                                            {"euro", 0x20AC},
                                            {"ndash", 0x2013},
                                            {"mdash", 0x2014},
                                            {"hellip", 0x2026}}};

// Decodes the reference at text[pos] == '&'; answers the characters consumed (0: not one).
size_t DecodeEntity(std::string_view text, size_t pos, std::string& out) {
  const size_t semi = text.find(';', pos);
  if (semi == std::string_view::npos || semi - pos > 32) return 0;
  const std::string_view body = text.substr(pos + 1, semi - pos - 1);
  if (body.size() > 1 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string digits(body.substr(hex ? 2 : 1));
    if (digits.empty()) return 0;
    char* end = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0') return 0;
    AppendReferenced(out, cp);
    return semi - pos + 1;
  }
  for (const Entity& e : kEntities) {
    if (body == e.name) {
      AppendReferenced(out, e.cp);
      return semi - pos + 1;
    }
  }
  return 0;
}

bool IsBlockBreak(const std::string& tag) {
  static const char* const kBlocks[] = {"p",     "div",        "tr",  "li", "ul",   "ol",
                                        "table", "h1",         "h2",  "h3", "h4",   "h5",
                                        "h6",    "blockquote", "pre", "hr", "title"};
  for (const char* b : kBlocks) {
    if (tag == b) return true;
  }
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  const std::string lower = Lower(html);
  std::string out;
  bool pendingBlank = false;
  auto newline = [&](int atMost) {
    pendingBlank = false;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    int have = 0;
    for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it) ++have;
    if (out.empty()) return;
    for (; have < atMost; ++have) out += '\n';
  };
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (lower.compare(i, 4, "<!--") == 0) {
        const size_t end = lower.find("-->", i + 4);
        i = end == std::string::npos ? html.size() : end + 3;
        continue;
      }
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      size_t n = i + 1;
      const bool closing = n < html.size() && html[n] == '/';
      if (closing) ++n;
      size_t nameEnd = n;
      while (nameEnd < close && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
      const std::string tag = lower.substr(n, nameEnd - n);
      i = close + 1;
      if (!closing && (tag == "script" || tag == "style" || tag == "head")) {
        const size_t end = lower.find("</" + tag, i);
        const size_t endClose = end == std::string::npos ? end : lower.find('>', end);
        i = endClose == std::string::npos ? html.size() : endClose + 1;
      } else if (tag == "br") {
        newline(out.empty() || out.back() != '\n' ? 1 : 2);
      } else if (IsBlockBreak(tag)) {
        newline(tag == "p" || tag.starts_with('h') || tag == "table" ? 2 : 1);
      } else if (tag == "td" || tag == "th") {
        pendingBlank = !out.empty() && out.back() != '\n';
      }
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      pendingBlank = !out.empty() && out.back() != '\n';
      ++i;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    if (c == '&') {
      const size_t used = DecodeEntity(html, i, out);
      if (used) {
        i += used;
        continue;
      }
    }
    out += c;
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace platform::mail
