/*
 * Applies the gateway's own rules to addresses, subjects and bodies, around the platform's mailbox
 * parsing and UTF-8 decoding. Input without the wanted part is answered with empty strings, npos
 * or the input itself. GetSubjectParameter first makes the ASCII reading of a subject and then
 * searches it with FindSubjectParameter, so positions count in that reading and not in the
 * original text.
 */
#include "emailgw/text/EmailGWStringUtils.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "emailgw/parsing/MailboxCount.h"
#include "foundation/util/StringUtils.h"
#include "platform/mail/MailAddress.h"
#include "platform/text/AsciiReading.h"
#include "platform/text/Utf8.h"

namespace {

// Apostrophes around a name are no part of it; O'Brien keeps its own.
std::string CleanDisplayName(const std::string& raw) {
  std::string name = TrimString(raw);
  // A lone apostrophe is both front and back; the size check keeps it as the name. The second trim
  // drops blanks that stood inside the apostrophes.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
    name = name.substr(1, name.size() - 2);
  }
  return TrimString(name);
}

}  // namespace

std::string& ToUpperInPlace(std::string& text) {
  // toupper is undefined for negative values, which the bytes of non-ASCII UTF-8 are where char is
  // signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::u16string TruncateWide(const std::u16string& text, int count) {
  if (static_cast<size_t>(static_cast<unsigned>(count)) >= text.size()) return text;
  return text.substr(0, static_cast<size_t>(count));
}

void SplitEmailAddress(const std::string& field, std::string& address, std::string& name) {
  // Cleared first, so that the early return below leaves no old values with the caller.
  address.clear();
  name.clear();
  // The last mailbox as the mail library reads the field, one mailbox at a time (a field of a
  // million mailboxes is not read whole).
  std::string last;
  emailgw::ForEachMailbox(field, [&](std::string_view mailbox) {
    last = mailbox;
    return true;
  });
  const std::vector<platform::mail::MailAddress> read = platform::mail::ParseAddressList(last);
  if (read.empty() || read.back().domain.empty()) return;
  address = read.back().address;
  name = CleanDisplayName(read.back().name);
}

std::string FormatEmailAddress(const std::string& address, const std::string& name) {
  // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
  // for a quote would be doubled too and the quote would end the name early. Line breaks become
  // blanks before the trim, so a name of nothing else counts as empty.
  std::string shown =
      TrimString(ReplaceCRLF(ReplaceAll(ReplaceAll(name, "\\", "\\\\"), "\"", "\\\""), ' '));
  if (shown.empty()) return address;
  return "\"" + shown + "\" <" + address + ">";
}

std::vector<std::string> ExtractEmailAddresses(const std::string& text) {
  std::vector<std::string> found;
  int position = 0;
  while (position >= 0 && static_cast<size_t>(position) < text.size()) {
    // The loop relies on this call moving position past the address it returns.
    std::string address = ExtractEmailAddress(text, position);
    if (address.empty()) break;
    found.push_back(std::move(address));
  }
  return found;
}

std::string GetEmailDomain(const std::string& address) {
  // After the '@' that ends the local part: a quoted local part may hold '@' itself. Only an
  // address as the library writes one is read so ("a@b@c" is none).
  if (const auto read = platform::mail::ReadMailboxText(address);
      read && !read->domain.empty() && read->address == address)
    return read->domain;
  const size_t at = address.find('@');
  return at == std::string::npos ? address : address.substr(at + 1);
}

size_t FindSubjectParameter(std::string_view reading, std::string_view name) {
  const auto sameLetter = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  const auto isKey = [&](size_t at) {
    // The size check comes first because it guarantees that a character follows the name before
    // the ':' is looked up.
    return reading.size() - at > name.size() && reading[at + name.size()] == ':' &&
           std::equal(name.begin(), name.end(), reading.begin() + at, sameLetter);
  };
  for (size_t found = 0; found < reading.size(); ++found) {
    if (!isKey(found)) continue;
    if (found > 0 && std::string_view(" ,;").find(reading[found - 1]) == std::string_view::npos)
      continue;  // inside a longer word
    // Blanks after the ':' come before the value ("To: 0770").
    return std::min(reading.find_first_not_of(' ', found + name.size() + 1), reading.size());
  }
  return std::string::npos;
}

std::string GetSubjectParameter(const std::string& text, const std::string& name) {
  const std::string reading = platform::text::AsciiReading(text);
  const size_t start = FindSubjectParameter(reading, name);
  if (start == std::string::npos) return {};
  // A comma does not end the value: "To:1,2" gives "1,2". In "hello to:0770 123" the value starts
  // at 9 and ends at the blank at 13.
  const size_t end = reading.find_first_of("; ", start);
  return reading.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::u16string FixBareLFs(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The test looks at the input, not at out, so the second LF of "\n\n" gets its own CR while an
    // existing CR LF stays as it is.
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out += u'\r';
    out += text[i];
  }
  return out;
}

std::string Utf8ToUnicodeHex(std::string_view text) {
  // This pass only counts units. The second writes through a bare pointer without a bounds check,
  // so both must decode the text in the same way.
  size_t units = 0;
  for (size_t i = 0; i < text.size();)
    units += platform::text::NextCodePointOrReplacement(text, i) < 0x10000 ? 1 : 2;
  std::string hex(units * 4, '\0');
  char* out = hex.data();
  const auto put = [&out](char32_t unit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The highest four bits go first, so 0x0434 is written as "0434".
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = kDigits[(unit >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size();) {
    const char32_t c = platform::text::NextCodePointOrReplacement(text, i);
    if (c < 0x10000) {
      put(c);
    } else {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return hex;
}
