#include "platform/registry/KeyNames.h"

#include <cwctype>
#include <locale.h>

namespace platform::registry {
namespace {

locale_t UpperLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes strict UTF-8 without NUL; calls f for each code point. False on a malformed text.
template <typename F>
bool ForEachCodePoint(const std::string& s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    size_t n;
    if (b == 0) return false;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    f(c);
    i += n;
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
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      AppendUtf8(out, loc != nullptr ? static_cast<char32_t>(towupper_l(c, loc)) : c);
    }
  });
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
    std::string name = path.substr(start, end == std::string::npos ? end : end - start);
    auto fold = Fold(name, kMaxKeyNameChars);
    if (name.empty() || !fold) return std::nullopt;
    parts.push_back({std::move(name), std::move(*fold)});
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

size_t CountChars(const std::string& s) {
  size_t n = 0;
  ForEachCodePoint(s, [&](char32_t) { ++n; });
  return n;
}

}  // namespace platform::registry
