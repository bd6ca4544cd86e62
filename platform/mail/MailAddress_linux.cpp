/*
 * Turns address fields and mailbox texts into MailAddress values through GMime, and writes such
 * values back as field mailboxes or SMTP paths. A field that is a single ASCII dot-atom address is
 * split by hand; other fields are parsed by the library, flattened in order, and given better
 * display names where joined encoded-words leave the addresses unchanged. Mailbox texts are first
 * cut at their angle brackets, and the address part then takes the same parsing route. The path
 * writers work from the unquoted local part and the ASCII domain, so quoting is decided afresh on
 * output. Nothing is kept between calls; library lists live only as long as the call that parsed
 * them.
 */
#include "platform/mail/MailAddress.h"

#include <gmime/gmime.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/mail/EncodedWords.h"
#include "platform/mail/MailAddressList_linux.h"
#include "platform/mail/MailLibrary_linux.h"
#include "platform/text/Utf8.h"

namespace platform::mail {
namespace {

// Owns one reference to a parsed list and drops it at scope end; null is allowed. A copy would
// drop the same reference twice, so keep it a local that is not copied.
struct ListRef {
  InternetAddressList* list;
  ~ListRef() {
    if (list) g_object_unref(list);
  }
};

// The library's mailbox as the fields of MailAddress.
MailAddress FromLibrary(InternetAddressMailbox* mailbox, const char* name) {
  MailAddress out;
  out.name = name ? name : "";
  out.address = mailbox->addr ? mailbox->addr : "";
  // The offset of '@' in addr, negative when there is no domain. Taking it from the library
  // matters because a quoted local part may itself hold an '@'.
  const int at = mailbox->at;
  const bool hasDomain = at >= 0 && static_cast<size_t>(at) < out.address.size();
  std::string local = hasDomain ? out.address.substr(0, at) : out.address;
  // Unquoting works in place on the buffer and leaves a shorter terminated text, so the string's
  // length must be set again from the terminator.
  g_mime_utils_unquote_string(local.data());
  local.resize(std::strlen(local.c_str()));
  out.localPart = std::move(local);
  if (!hasDomain) return out;
  out.domain = out.address.substr(at + 1);
  // The ASCII form keeps the local part as it is and puts the domain's A-labels after the '@'.
  const char* idn = internet_address_mailbox_get_idn_addr(mailbox);
  const std::string_view ascii = idn ? std::string_view(idn) : std::string_view();
  // Both forms share the local part, so '@' must stand at the same offset in the ASCII form. If it
  // does not, or there is no ASCII form, the domain stays as written and PathWithDomain decides
  // whether it can be used.
  out.asciiDomain = ascii.size() > static_cast<size_t>(at) && ascii[at] == '@'
                        ? std::string(ascii.substr(at + 1))
                        : out.domain;
  return out;
}

// Walks the list depth first: a group adds its members at its own place, which keeps the field's
// order, and its own name is dropped. A null list adds nothing.
void AppendMailboxes(InternetAddressList* list, std::vector<MailAddress>& out) {
  const int count = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      AppendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    InternetAddressMailbox* mailbox = INTERNET_ADDRESS_MAILBOX(address);
    if (!mailbox->addr || !*mailbox->addr) continue;
    out.push_back(FromLibrary(mailbox, internet_address_get_name(address)));
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 5322 3.2.3: the characters of an atom (printable ASCII but the specials).
constexpr std::array<bool, 256> kAtext = [] {
  std::array<bool, 256> table{};
  for (int c = 33; c < 127; ++c)
    table[c] = std::string_view("()<>[]:;@\\,.\"").find(c) == std::string_view::npos;
  return table;
}();
// The cast keeps bytes from 0x80 up as indexes 128 to 255, where the table is false; a signed char
// would index before its start.
bool IsAtext(char c) { return kAtext[static_cast<unsigned char>(c)]; }

bool IsDotAtom(std::string_view value) {
  if (value.empty() || value.front() == '.' || value.back() == '.') return false;
  for (size_t i = 0; i < value.size(); ++i) {
    // Reading value[i + 1] stays in range because a final '.' was refused above. "a.b" passes,
    // "a..b" does not.
    if (value[i] == '.' ? value[i + 1] == '.' : !IsAtext(value[i])) return false;
  }
  return true;
}

// Blanks are allowed here because a quoted local part may hold them; the domain check in
// PathWithDomain starts above 32 instead.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 32 && u < 127;
  });
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// RFC 5321 4.5.3.1.3: a path is at most 256 octets, its angle brackets included.
constexpr size_t kMaxPathMailbox = 254;

// The mailbox of a path when the address has a domain.
SmtpPath PathWithDomain(const MailAddress& address) {
  if (!IsPrintableAscii(address.localPart)) {
    return {{},
            Quoted(address.address) +
                " cannot be written as an SMTP path: its local part holds a character beyond "
                "printable ASCII"};
  }
  const bool domainWritable =
      !address.asciiDomain.empty() &&
      std::all_of(address.asciiDomain.begin(), address.asciiDomain.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127;
      });
  if (!domainWritable) {
    return {{},
            Quoted(address.address) +
                " cannot be written as an SMTP path: its domain cannot be written in ASCII"};
  }
  // The length is measured on the written form, so added quotes and backslashes count: the local
  // part a"b takes six octets as "a\"b".
  std::string path = WriteLocalPart(address.localPart) + "@" + address.asciiDomain;
  if (path.size() > kMaxPathMailbox) {
    return {{},
            Quoted(std::string(platform::text::FirstCharacters(address.address, 64)) + "...") +
                " cannot be written as an SMTP path: it is " +
                std::to_string(path.size()) + " octets long, longer than RFC 5321 allows (" +
                std::to_string(kMaxPathMailbox) + ")"};
  }
  return {std::move(path), {}};
}

// A field that is one address of dot-atoms in ASCII ("jo.smith@example.com"), nothing around it,
// is read as the library reads it without asking the library, which takes about a microsecond
// and an object for each (a To of 10 MiB holds some 2.6 million such mailboxes).
std::optional<MailAddress> PlainAddress(std::string_view field) {
  const size_t at = field.find('@');
  if (at == std::string_view::npos || field.find('@', at + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view local = field.substr(0, at), domain = field.substr(at + 1);
  // IsDotAtom refuses an empty side, so "@b" and "a@" go to the library, as do names, brackets,
  // comments and blanks.
  if (!IsDotAtom(local) || !IsDotAtom(domain)) return std::nullopt;
  return MailAddress{
      {}, std::string(field), std::string(local), std::string(domain), std::string(domain)};
}

}  // namespace

std::vector<MailAddress> MailboxesOf(InternetAddressList* list) {
  std::vector<MailAddress> out;
  AppendMailboxes(list, out);
  return out;
}

std::vector<MailAddress> WithJoinedNames(std::string_view field, std::vector<MailAddress> read) {
  const std::optional<std::string> joined = JoinEncodedWords(field, WordsIn::kPhrase);
  if (!joined) return read;
  InitMailLibrary();
  const ListRef parsed{internet_address_list_parse(nullptr, joined->c_str())};
  std::vector<MailAddress> named = MailboxesOf(parsed.list);
  // With both ends given, std::equal also compares the lengths, so a mailbox gained or lost by
  // joining keeps the first reading.
  const bool same = std::equal(
      read.begin(), read.end(), named.begin(), named.end(),
      [](const MailAddress& a, const MailAddress& b) { return a.address == b.address; });
  return same ? named : read;
}

std::vector<MailAddress> ParseAddressList(std::string_view field) {
  if (std::optional<MailAddress> plain = PlainAddress(field)) return {std::move(*plain)};
  InitMailLibrary();
  // The library needs a terminated string, which a view does not promise.
  const std::string text(field);
  const ListRef parsed{internet_address_list_parse(nullptr, text.c_str())};
  return WithJoinedNames(text, MailboxesOf(parsed.list));
}

std::string WriteMailbox(const MailAddress& mailbox) {
  if (mailbox.name.empty()) return mailbox.address;
  std::string name = mailbox.name;
  std::replace_if(name.begin(), name.end(), IsBlank, ' ');
  // Blanks at either end force quotes, since a reader would drop them from a bare name. "Jo Smith"
  // stays bare, "J. Smith" is quoted for its '.', and bytes beyond ASCII pass as they are.
  const bool plain = Trim(name) == name && std::all_of(name.begin(), name.end(), [](char c) {
                       return c == ' ' || IsAtext(c) || static_cast<unsigned char>(c) >= 0x80;
                     });
  std::string out;
  if (plain) {
    out = name;
  } else {
    out = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + " <" + mailbox.address + ">";
}

bool IsEncodedWordAlone(const MailAddress& mailbox) {
  return mailbox.domain.empty() && IsEncodedWord(mailbox.address);
}

std::optional<MailAddress> ReadMailboxText(std::string_view text) {
  // The last '<' outside a quoted string begins the address; the first '>' after it outside
  // one ends it.
  size_t open = std::string_view::npos, close = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the quoted string.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      // A later '<' starts over and forgets the earlier '>': in "a <b> <c@d>" the address is c@d
      // and the name "a <b>".
      open = i;
      close = std::string_view::npos;
    } else if (c == '>' && open != std::string_view::npos && close == std::string_view::npos) {
      close = i;
    }
  }
  if (open != std::string_view::npos && close == std::string_view::npos) return std::nullopt;
  // For "Jo <a@b>", open is 3 and close is 7, so three characters from index 4 are taken.
  std::string addressText(
      open == std::string_view::npos ? Trim(text) : Trim(text.substr(open + 1, close - open - 1)));
  std::replace_if(addressText.begin(), addressText.end(), IsBlank, ' ');
  if (addressText.empty()) return std::nullopt;
  // Read as the address it is, in angle brackets: words are no name there.
  const std::vector<MailAddress> read = ParseAddressList("<" + addressText + ">");
  // Text that reads as no mailbox or as several is refused rather than cut to the first.
  if (read.size() != 1) return std::nullopt;
  MailAddress mailbox = read.front();
  mailbox.name.clear();
  if (open == std::string_view::npos) return mailbox;
  std::string_view name = Trim(text.substr(0, open));
  // The size test keeps a lone '"' from counting as both the opening and the closing quote.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    // A quoted string: its quoted pairs stand for the plain characters.
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      // The bound keeps a backslash from taking the closing quote as its partner. "a\"b" gives
      // a"b.
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      mailbox.name += name[i];
    }
  } else {
    mailbox.name = name;
  }
  std::replace_if(mailbox.name.begin(), mailbox.name.end(), IsBlank, ' ');
  return mailbox;
}

// An empty value is no dot-atom and becomes "". A local part quoted without need, such as "jo",
// arrives here as jo and is written bare.
std::string WriteLocalPart(std::string_view value) {
  if (IsDotAtom(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

SmtpPath SenderPath(const MailAddress& address) {
  if (address.domain.empty()) return {};
  return PathWithDomain(address);
}

SmtpPath RecipientPath(const MailAddress& address) {
  if (!address.domain.empty()) return PathWithDomain(address);
  // Compared without regard to case on the unquoted value, and written in one fixed spelling
  // whatever the input's.
  if (strcasecmp(address.localPart.c_str(), "postmaster") == 0) return {"Postmaster", {}};
  return {{}, Quoted(address.address) + " cannot be written as an SMTP path: it has no domain"};
}

SmtpPath SenderPath(std::string_view mailboxText) {
  const std::optional<MailAddress> read = ReadMailboxText(mailboxText);
  return read ? SenderPath(*read) : SmtpPath();
}

// Three results are possible: a mailbox, a fault, or neither when the text names no address. "Jo
// <postmaster>" gives Postmaster, while "Jo <root>" gives a fault for its missing domain.
SmtpPath RecipientPath(std::string_view mailboxText) {
  const std::optional<MailAddress> read = ReadMailboxText(mailboxText);
  return read ? RecipientPath(*read) : SmtpPath();
}

}  // namespace platform::mail
