#include "emailgw/parsing/MailboxCount.h"

#include <cstring>
#include <vector>

#include "platform/text/Utf8.h"

namespace emailgw {
namespace {

// The library's character classes of address fields.
bool IsLwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAtom(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u != 127 && std::strchr("()<>@,;:\\\".[]", c) == nullptr;
}
// Characters of a domain literal: all but the blanks, CR and the brackets and backslash.
bool IsDtext(char c) {
  return c != '\0' && c != ' ' && c != '\t' && c != '\r' && std::strchr("[]\\", c) == nullptr;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!platform::text::NextCodePoint(text, i)) return false;
  }
  return true;
}

// The reading of one field. Each step takes the position it starts at and leaves it where the
// library's step leaves its own, also when it fails (the list goes on from there).
class AddressReader {
 public:
  AddressReader(std::string_view text, size_t limit, const MailboxVisitor* visitor = nullptr)
      : m_text(text.substr(0, text.find('\0'))), m_limit(limit), m_visitor(visitor) {}

  // The address of the last mailbox read: where it starts and ends in the text.
  std::pair<size_t, size_t> LastAddress() const { return m_address; }

  size_t Count() {
    size_t pos = 0;
    // A field the library cannot read to its end (a comment that is not closed between two
    // addresses) holds none for it.
    if (!List(pos, false)) return 0;
    return m_count;
  }

 private:
  char At(size_t pos) const { return pos < m_text.size() ? m_text[pos] : '\0'; }
  bool Full() const { return m_count >= m_limit; }
  // A mailbox read from start to end (blanks after it left out).
  void Mailbox(size_t start, size_t end) {
    ++m_count;
    while (end > start && IsLwsp(m_text[end - 1])) --end;
    if (m_visitor && !(*m_visitor)(m_text.substr(start, end - start))) m_limit = m_count;
  }

  void SkipLwsp(size_t& pos) const {
    while (IsLwsp(At(pos))) ++pos;
  }
  // From a '(' to after its ')', nested, with quoted pairs; false at the end of the text.
  bool SkipComment(size_t& pos) const {
    int depth = 1;
    for (++pos; At(pos) != '\0' && depth > 0; ++pos) {
      if (At(pos) == '\\' && At(pos + 1) != '\0') {
        ++pos;
      } else if (At(pos) == '(') {
        ++depth;
      } else if (At(pos) == ')') {
        --depth;
      }
    }
    return depth == 0;
  }
  // Blanks and comments; pos is kept when a comment is not closed.
  bool SkipCfws(size_t& pos) const {
    size_t at = pos;
    SkipLwsp(at);
    while (At(at) == '(') {
      if (!SkipComment(at)) return false;
      SkipLwsp(at);
    }
    pos = at;
    return true;
  }
  // From a '"' to after the closing one; false, at the end of the text, when there is none.
  bool SkipQuoted(size_t& pos) const {
    bool escaped = false;
    for (++pos; At(pos) != '\0'; ++pos) {
      if (At(pos) == '\\') {
        escaped = !escaped;
      } else if (!escaped && At(pos) == '"') {
        ++pos;
        return true;
      } else {
        escaped = false;
      }
    }
    return false;
  }
  bool SkipAtom(size_t& pos) const {
    const size_t start = pos;
    while (IsAtom(At(pos))) ++pos;
    return pos > start;
  }
  bool SkipWord(size_t& pos) const {
    if (At(pos) == '"') return SkipQuoted(pos);
    return SkipAtom(pos);
  }
  bool IsSentinel(char c, std::string_view sentinels) const {
    return c == '\0' || sentinels.find(c) != std::string_view::npos;
  }

  bool LocalPart(size_t& pos) const {
    for (;;) {
      const size_t word = pos;
      if (!SkipWord(pos) || !IsUtf8(m_text.substr(word, pos - word)) || !SkipCfws(pos))
        return false;
      if (At(pos) != '.') return true;
      ++pos;
      if (!SkipCfws(pos) || At(pos) == '\0') return false;
    }
  }
  bool DotAtom(size_t& pos, std::string_view sentinels) const {
    for (;;) {
      const size_t atom = pos;
      if (!SkipAtom(pos) || !IsUtf8(m_text.substr(atom, pos - atom))) return false;
      const size_t after = pos;
      if (!SkipCfws(pos)) return false;
      if (At(pos) != '.') {
        pos = after;
        return true;
      }
      ++pos;
      if (!SkipCfws(pos)) return false;
      // A domain may end in a '.'.
      if (IsSentinel(At(pos), sentinels)) return true;
    }
  }
  bool DomainLiteral(size_t& pos) const {
    ++pos;
    SkipLwsp(pos);
    for (;;) {
      while (IsDtext(At(pos))) ++pos;
      SkipLwsp(pos);
      if (At(pos) == '\0') return false;
      if (At(pos) == ']') break;
      if (!IsDtext(At(pos))) return false;
    }
    ++pos;
    return true;
  }
  bool AddrSpec(size_t& pos, std::string_view sentinels) const {
    if (!LocalPart(pos)) return false;
    if (IsSentinel(At(pos), sentinels)) return true;
    if (At(pos) != '@') return false;
    ++pos;
    if (At(pos) == '\0' || !SkipCfws(pos) || At(pos) == '\0') return false;
    return At(pos) == '[' ? DomainLiteral(pos) : DotAtom(pos, sentinels);
  }
  // A domain of a route, read loosely: whether it held anything.
  bool RouteDomain(size_t& pos) const {
    bool any = false;
    while (At(pos) != '\0') {
      (void)SkipCfws(pos);
      if (At(pos) == '[') {
        any = true;
        ++pos;
        (void)SkipCfws(pos);
        while (At(pos) != '\0' && At(pos) != ']') {
          bool got = false;
          while (At(pos) != '\0' && At(pos) != '.' && At(pos) != ']') {
            if (IsDtext(At(pos))) {
              ++pos;
              got = true;
            } else if (IsLwsp(At(pos))) {
              SkipLwsp(pos);
            } else {
              break;
            }
          }
          if (got && At(pos) == '.') {
            ++pos;
          } else if (At(pos) != ']' && At(pos) != '\0') {
            ++pos;
          }
        }
        if (At(pos) == ']') ++pos;
      } else {
        if (!IsAtom(At(pos))) break;
        any = true;
        (void)SkipAtom(pos);
      }
      const size_t save = pos;
      (void)SkipCfws(pos);
      if (At(pos) != '.') {
        pos = save;
        break;
      }
      ++pos;
    }
    return any;
  }
  // "@a,@b:" before an address in angle brackets; on failure the reading goes on at the next
  // ':' or '>'.
  bool Route(size_t& pos) const {
    bool read = true;
    do {
      ++pos;
      if (!RouteDomain(pos)) {
        read = false;
        break;
      }
      (void)SkipCfws(pos);
      while (At(pos) == ',') {
        ++pos;
        (void)SkipCfws(pos);
      }
    } while (At(pos) == '@');
    if (read) {
      (void)SkipCfws(pos);
      if (At(pos) == ':') return true;
    }
    while (At(pos) != '\0' && At(pos) != ':' && At(pos) != '>') ++pos;
    return false;
  }
  // From a '<': an address in angle brackets (extra brackets and a missing '>' allowed).
  bool AngleAddr(size_t& pos) const {
    ++pos;
    while (At(pos) == '<') ++pos;
    if (At(pos) == '\0' || !SkipCfws(pos)) return false;
    if (At(pos) == '@') {
      if (!Route(pos) || At(pos) != ':') return false;
      ++pos;
      if (!SkipCfws(pos)) return false;
    }
    if (!AddrSpec(pos, ",>;") || !SkipCfws(pos)) return false;
    while (At(pos) == '>') ++pos;
    return true;
  }
  // After an address without angle brackets: a comment (its name) and a stray '>'.
  bool Trailer(size_t& pos, bool thenCfws) const {
    SkipLwsp(pos);
    if (At(pos) == '(' && !SkipComment(pos)) return false;
    return !thenCfws || SkipCfws(pos);
  }

  // The words of a display name (quoted or not, dots and commas among them, as some mailers
  // write them): where they end, and whether a comment there was not closed. A name that runs
  // into an address is read again from its start, so the end found from a word is kept for the
  // next address that starts at a word of it: a list of short addresses is read once.
  struct PhraseEnd {
    size_t end = 0;
    bool broken = false;
  };
  PhraseEnd Phrase(size_t start) {
    if (!m_wordStarts.empty() && m_wordStarts[start]) return m_phraseEnd;
    if (m_wordStarts.empty()) {
      m_wordStarts.assign(m_text.size() + 1, false);
    } else {
      // Only the last name's words are kept: each stretch is cleared once.
      for (size_t at = m_phraseStart; at <= m_phraseEnd.end; ++at) m_wordStarts[at] = false;
    }
    m_phraseStart = start;
    PhraseEnd result;
    size_t pos = start;
    while (At(pos) != '\0') {
      m_wordStarts[pos] = true;
      if (At(pos) == '"') {
        const size_t quote = pos;
        if (!SkipQuoted(pos)) {
          // An unclosed quote: the library reads on from the word after it.
          pos = quote + 1;
          SkipLwsp(pos);
          if (!SkipAtom(pos)) break;
        }
      } else if (!SkipAtom(pos)) {
        break;
      }
      for (;;) {
        if (!SkipCfws(pos)) {
          result.broken = true;
          break;
        }
        if (At(pos) != '.') break;
        ++pos;
      }
      if (result.broken) break;
      if (At(pos) == ',') {
        ++pos;
        if (!SkipCfws(pos)) {
          result.broken = true;
          break;
        }
      }
    }
    result.end = pos;
    m_phraseEnd = result;
    return result;
  }

  // One address (a mailbox or a group with its members); false when it cannot be read.
  bool Address(size_t& pos) {
    if (!SkipCfws(pos) || At(pos) == '\0') return false;
    const size_t start = pos;
    const PhraseEnd phrase = Phrase(start);
    pos = phrase.end;
    if (phrase.broken || !SkipCfws(pos)) return false;
    const char next = At(pos);
    if (next == '\0' || next == ',' || next == '>' || next == ';') {
      // The words were an address without a domain.
      pos = start;
      const char sentinel[1] = {next == '\0' ? ',' : next};
      if (!AddrSpec(pos, std::string_view(sentinel, 1))) return false;
      m_address = {start, pos};
      if (!Trailer(pos, false)) return false;
      if (At(pos) == '>') ++pos;
      Mailbox(start, pos);
      return true;
    }
    if (next == ':') {
      Group(pos);
      return true;
    }
    if (next == '@') {
      pos = start;
      if (!AddrSpec(pos, ",>;")) return false;
      m_address = {start, pos};
      if (!Trailer(pos, true)) return false;
      if (At(pos) != '<') {
        if (At(pos) == '>') ++pos;
        Mailbox(start, pos);
        return true;
      }
      // An unquoted name holding an '@' before an address in angle brackets.
    }
    if (At(pos) == '<') {
      const size_t angle = pos;
      if (!AngleAddr(pos)) return false;
      m_address = {angle, pos};
      Mailbox(start, pos);
      return true;
    }
    return false;
  }

  void Group(size_t& pos) {
    ++pos;
    while (At(pos) == ':' || IsLwsp(At(pos))) ++pos;
    if (At(pos) == '\0') return;
    (void)List(pos, true);
    // A group not closed where its members end runs to the next ';', which it leaves.
    if (At(pos) == ';') {
      ++pos;
    } else {
      while (At(pos) != '\0' && At(pos) != ';') ++pos;
    }
  }

  // The addresses of a list (a group's ends at its ';'); false when a comment between two of
  // them is not closed.
  bool List(size_t& pos, bool inGroup) {
    if (!SkipCfws(pos) || At(pos) == '\0') return false;
    while (At(pos) != '\0' && !Full()) {
      if (inGroup && At(pos) == ';') break;
      if (!Address(pos)) {
        // Passed over to the next ','.
        while (At(pos) != '\0' && At(pos) != ',' && (!inGroup || At(pos) != ';')) ++pos;
      }
      for (;;) {
        if (!SkipCfws(pos)) return false;
        if (At(pos) != ',') break;
        ++pos;
      }
    }
    return true;
  }

  std::string_view m_text;
  size_t m_limit;
  const MailboxVisitor* m_visitor;
  size_t m_count = 0;
  size_t m_phraseStart = 0;
  PhraseEnd m_phraseEnd;
  std::vector<bool> m_wordStarts;  // where a word of the last name read began
  std::pair<size_t, size_t> m_address;  // of the last mailbox read
};

}  // namespace

size_t CountMailboxes(std::string_view field, size_t limit) {
  return AddressReader(field, limit).Count();
}

void ForEachMailbox(std::string_view field, const MailboxVisitor& visitor) {
  // A field the library reads no mailbox from is known only at its end.
  if (CountMailboxes(field) == 0) return;
  (void)AddressReader(field, static_cast<size_t>(-1), &visitor).Count();
}

std::string_view AddressOfMailbox(std::string_view mailbox) {
  AddressReader reader(mailbox, 1);
  if (reader.Count() != 1) return mailbox;
  const auto [begin, end] = reader.LastAddress();
  return mailbox.substr(begin, end - begin);
}

std::string_view BoundedMailbox(std::string_view mailbox) {
  if (mailbox.size() > kMaxMailboxText) mailbox = AddressOfMailbox(mailbox);
  return mailbox.size() > kMaxMailboxText ? std::string_view() : mailbox;
}

std::vector<platform::mail::MailAddress> SendersOf(std::vector<platform::mail::MailAddress> read) {
  if (read.size() >= kMaxSenders) return {};
  std::erase_if(read, platform::mail::IsEncodedWordAlone);
  return read;
}

std::vector<platform::mail::MailAddress> ReadSenders(std::string_view from) {
  if (CountMailboxes(from, kMaxSenders) >= kMaxSenders) return {};
  std::vector<platform::mail::MailAddress> read;
  ForEachMailbox(from, [&](std::string_view mailbox) {
    for (platform::mail::MailAddress& each : platform::mail::ParseAddressList(BoundedMailbox(mailbox)))
      read.push_back(std::move(each));
    return true;
  });
  return SendersOf(std::move(read));
}

}  // namespace emailgw
