/*
 * Decodes names one code point at a time and builds validation, counting, folding and path
 * splitting on that single walk. SplitPath gives the store its folded names, while CheckKeyPath
 * applies the same bounds but reports a reason. Both cut the path at backslashes and look at each
 * piece in turn.
 */
#include "platform/registry/KeyNames.h"

#include <locale.h>
#include <algorithm>
#include <cwctype>

#include "platform/text/Utf8.h"

namespace platform::registry {
namespace {

locale_t UpperLocale() {
  // Created once on first use and kept for the life of the process. It is null when the locale is
  // unavailable, and Fold then leaves characters beyond ASCII unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes strict UTF-8 without NUL; calls f for each code point. False on a malformed text.
template <typename F>
bool ForEachCodePoint(const std::string& s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\0') return false;
    const std::optional<char32_t> c = text::NextCodePoint(s, i);
    if (!c) return false;
    f(*c);
  }
  return true;
}

}  // namespace

bool ValidText(const std::string& s) {
  return ForEachCodePoint(s, [](char32_t) {});
}

// The comparison form of a name: every character upper-cased, as the Windows registry compares.
std::optional<std::string> Fold(const std::string& name, size_t maxChars) {
  std::string out;
  out.reserve(name.size());
  size_t count = 0;
  locale_t loc = UpperLocale();
  const bool ok = ForEachCodePoint(name, [&](char32_t c) {
    ++count;
    if (c < 0x80) {
      // ASCII needs no locale: 'a' is 97, and 97 - 32 gives 65, 'A'.
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      text::AppendUtf8(out, loc != nullptr ? static_cast<char32_t>(towupper_l(c, loc)) : c);
    }
  });
  // The limit applies to code points of the original name, not to bytes or to the folded text.
  if (!ok || count > maxChars) return std::nullopt;
  return out;
}

// Splits "A\B\C"; empty components are refused ("A\\B", a leading or trailing backslash).
std::optional<std::vector<Component>> SplitPath(const std::string& path) {
  std::vector<Component> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    // For "A\" the second round starts at the end of the path, where substr gives an empty name,
    // which is refused below.
    std::string name = path.substr(start, end == std::string::npos ? end : end - start);
    auto fold = Fold(name, kMaxKeyNameChars);
    // Tested before the push, so name 512 is still taken and name 513 is refused.
    if (name.empty() || !fold || parts.size() == kMaxKeyDepth) return std::nullopt;
    parts.push_back({std::move(name), std::move(*fold)});
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

size_t CountChars(const std::string& s) {
  size_t n = 0;
  // On malformed text the count stops at the fault, so the checks below call ValidText first.
  ForEachCodePoint(s, [&](char32_t) { ++n; });
  return n;
}

bool CheckKeyPath(const std::string& path, std::string* why) {
  if (path.empty()) return true;
  // One more name than separators: "A\B" has one backslash and two names.
  const size_t names = static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
  if (names > kMaxKeyDepth) {
    *why = std::to_string(names) + " key names, at most " + std::to_string(kMaxKeyDepth);
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
    if (name.empty()) return (*why = "an empty key name", false);
    if (!ValidText(name)) return (*why = "a key name that is not UTF-8 text without NUL", false);
    if (const size_t chars = CountChars(name); chars > kMaxKeyNameChars) {
      *why = "a key name of " + std::to_string(chars) + " characters, at most " +
             std::to_string(kMaxKeyNameChars);
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool CheckValueName(const std::string& name, std::string* why) {
  if (!ValidText(name)) return (*why = "not UTF-8 text without NUL", false);
  if (const size_t chars = CountChars(name); chars > kMaxValueNameChars) {
    *why = std::to_string(chars) + " characters, at most " + std::to_string(kMaxValueNameChars);
    return false;
  }
  return true;
}

}  // namespace platform::registry
