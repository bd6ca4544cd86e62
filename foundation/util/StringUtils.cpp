/*
 * Implements the shared text helpers: trimming, splitting and joining, replacing, SQL and URL
 * escaping, semi-octet digits and the search for e-mail addresses in prose. Most build a new
 * string in one pass and lean on each other, as SQLValueList does on SQLStringLiteral, which
 * doubles quotes through ReplaceAll. LoadLibraryOnce stands apart: it loads a shared library under
 * a process-wide lock.
 */
#include "foundation/util/StringUtils.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "foundation/errors/CGeneralException.h"
#include "platform/text/Utf8.h"

namespace {

const char* const kTrimSet = " \n\r";

// Plain ASCII ranges, independent of the locale: a byte of a multi-byte UTF-8 character ends an
// address.
bool IsAddressChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

std::string FormatLogTimestamp(std::time_t time) {
  std::tm local{};
  // localtime_r fills the caller's structure, so concurrent calls share no static buffer.
  localtime_r(&time, &local);
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900: for 2024 it holds 124, and 124 % 100 prints as 24.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TrimLeft(const std::string& text) {
  const size_t first = text.find_first_not_of(kTrimSet);
  // An empty or wholly trimmed text has no first character to keep, and substr(npos) would throw.
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text) {
  const size_t last = text.find_last_not_of(kTrimSet);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimString(const std::string& text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeftChars(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string& ToLowerInPlace(std::string& text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes from 0x80 up can be in a signed char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void SplitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& list) {
  // Cleared before `text` is read, so `text` must not be an element of `list`.
  list.clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(delimiters, start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    // Neighbouring delimiters leave nothing between them: "a;;b" cut at ";" gives "a" and "b". A
    // delimiter at the end leaves start equal to the size, which adds no piece and ends the loop.
    if (stop > start) list.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string JoinStrings(const std::vector<std::string>& list, const std::string& separator,
                        const std::string& prefix, const std::string& suffix, bool trimEach,
                        bool skipEmpty) {
  std::string joined;
  bool first = true;
  for (const std::string& original : list) {
    const std::string item = trimEach ? TrimString(original) : original;
    if (skipEmpty && item.empty()) continue;
    if (!first) joined += separator;
    // A flag and not the index, since leading items may have been skipped. With trimming and
    // skipping on, {" ", "a", "b"} joined by "," with "<" and ">" gives "<a>,<b>".
    first = false;
    joined += prefix + item + suffix;
  }
  return joined;
}

std::string SQLValueList(const std::vector<std::string>& list) {
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) joined += ",";
    joined += SQLStringLiteral(list[i]);
  }
  return joined;
}

namespace {
template <class Text>
Text ReplaceAllIn(const Text& text, const Text& search, const Text& replacement) {
  // An empty search is found at any position and would never move `from` on, so the loop would not
  // end.
  if (search.empty()) return text;
  Text result;
  size_t from = 0;
  for (size_t at = text.find(search); at != Text::npos; at = text.find(search, from)) {
    result.append(text, from, at - from);
    result += replacement;
    // Continues in the source text behind the match, so matches do not overlap: "aaa" with "aa"
    // replaced by "b" gives "ba".
    from = at + search.size();
  }
  result.append(text, from, Text::npos);
  return result;
}
}  // namespace

std::string ReplaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement) {
  return ReplaceAllIn(text, search, replacement);
}

std::u16string ReplaceAllWide(const std::u16string& text, const std::u16string& search,
                              const std::u16string& replacement) {
  return ReplaceAllIn(text, search, replacement);
}

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string result = text;
  for (char& c : result)
    if (c == from) c = to;
  return result;
}

std::string ReplaceCRLF(const std::string& text, char with) {
  std::string result = text;
  for (char& c : result)
    if (c == '\r' || c == '\n') c = with;
  return result;
}

// Signs and blanks go too: "+44 (0)20" becomes "44020".
std::string DigitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

void AppendHexOctet(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Higher bits are masked off: 0x1AB appends "AB".
  out.push_back(kDigits[(value >> 4) & 0x0F]);
  out.push_back(kDigits[value & 0x0F]);
}

std::string GetNamedValue(const std::string& text, const std::string& name, bool toEnd) {
  const std::string key = name + "=";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  // For the name "A" in "A=1;B=2" this gives "1;B=2"; without toEnd the answer is "1".
  if (toEnd) return text.substr(start);
  const size_t end = text.find(';', start);
  return end == std::string::npos ? text.substr(start) : text.substr(start, end - start);
}

std::string SpellControlChars(const std::string& text) {
  static const char* const kNames[32] = {
      "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
      "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
      "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
      "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};
  std::string spelled;
  spelled.reserve(text.size());
  for (char c : text) {
    // As a signed char, a byte from 0x80 up would be negative, pass the test below and index in
    // front of the table.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      spelled += kNames[byte];
    } else {
      spelled += c;
    }
  }
  return spelled;
}

bool HasWideCharAbove255(const std::u16string& text) {
  for (char16_t c : text)
    if (c > 255) return true;
  return false;
}

std::u16string NarrowToWide(const std::string& text) { return platform::text::Utf8ToUtf16(text); }

std::string WideToNarrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

std::string EscapeSQLQuotes(const std::string& text) { return ReplaceAll(text, "'", "''"); }

std::string SQLStringLiteral(const std::string& text) {
  if (text.empty()) return "' '";
  return "'" + EscapeSQLQuotes(text) + "'";
}

std::string URLEncode(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string encoded;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // In some locales isalnum accepts bytes above 0x7F; the second test sends those to the "%xx"
    // branch.
    if (std::isalnum(byte) && byte < 0x80) {
      encoded += c;
    } else if (c == '+') {
      // Escaped twice: one decoding gives "%2B", a second gives "+". The bytes in the last branch
      // are escaped once, so a blank becomes "%20".
      encoded += "%252B";
    } else if (c == '&') {
      encoded += "%2526";
    } else if (c == '%') {
      encoded += "%2525";
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string ExtractEmailAddress(const std::string& text, int& position) {
  // A negative position starts from the beginning, so a caller looping over a text must stop when
  // it gets -1.
  size_t from = position < 0 ? 0 : static_cast<size_t>(position);
  while (true) {
    const size_t at = text.find('@', from);
    if (at == std::string::npos) break;
    // Moved on before the checks, so an '@' that is turned down is not found again.
    from = at + 1;
    if (at == 0) continue;
    size_t start = at;
    while (start > 0 && IsAddressChar(text[start - 1])) --start;
    size_t end = at + 1;
    while (end < text.size() && IsAddressChar(text[end])) ++end;
    // A full stop that ends the address belongs to the sentence around it.
    while (end > at + 1 && text[end - 1] == '.') --end;
    if (start == at || end == at + 1) continue;
    position = static_cast<int>(end);
    return text.substr(start, end - start);
  }
  position = -1;
  return {};
}

std::string ExtractEmailAddress(const std::string& text) {
  int position = 0;
  return ExtractEmailAddress(text, position);
}

std::string SwapSemiOctets(const std::string& digits) {
  std::string padded = digits;
  // The filler completes the last pair, so after the swap it stands in front of the final digit.
  if (padded.size() % 2 != 0) padded += 'F';
  for (size_t i = 0; i + 1 < padded.size(); i += 2) std::swap(padded[i], padded[i + 1]);
  return padded;
}

std::string SemiOctetToDigits(uint8_t byte) {
  std::string digits;
  // 0x21 gives "12". A nibble above 9 yields the characters after '9', so a filler 0xF comes out
  // as '?'.
  digits += static_cast<char>(0x30 + (byte & 0x0F));
  digits += static_cast<char>(0x30 + (byte >> 4));
  return digits;
}

void* LoadLibraryOnce(const std::string& dllName, void*& module) {
  static std::mutex lock;
  // Held over the check, the load and the store, so two threads passing the same variable cannot
  // both load. The lock is shared by all modules, so loads run one at a time.
  std::lock_guard<std::mutex> guard(lock);
  if (module != nullptr) return module;
  // RTLD_NOW resolves symbols at once, so an unresolved one fails here and not at a later call.
  // RTLD_LOCAL keeps the library's symbols from libraries loaded afterwards.
  void* handle = dlopen(dllName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlopen keeps no error number; the Win32 loader reports a missing module as 126.
    constexpr DWORD kErrorModNotFound = 126;
    throw CGeneralException("Could not load " + dllName + ", please install IE3 or higher",
                            HRESULT_FROM_WIN32(kErrorModNotFound));
  }
  module = handle;
  return module;
}
