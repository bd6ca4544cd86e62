#pragma once
// E-mail addresses, read once by the mail library's RFC 5322 address parser (GMime): mailboxes
// and groups, names quoted or encoded (RFC 2047), comments, routes, domain literals, quoted
// local parts and the obsolete forms of RFC 5322 4.4. Every reader of an address uses it: the
// gateway for senders, numbers and reports, the header writer and both SMTP clients for the
// paths they write (RFC 5321 4.1.2).
// Any thread; no state between calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mail {

struct MailAddress {
  std::string name;  // the display name, decoded; may be empty
  // The address as the field writes it, comments and folds left out: the local part (quoted
  // where the field quotes it), '@' and the domain; the local part alone when there is no domain.
  std::string address;
  std::string localPart;    // its value: quotes and quoted pairs resolved ("System Administrator")
  std::string domain;       // as written; empty when the address has none
  std::string asciiDomain;  // the domain as a path writes it: IDNA A-labels for a Unicode name
};

// The mailboxes of an address field ("Name <a@b>, c@d", groups' members included, in order); a
// name is never taken for an address. Empty when the field holds none. The mailboxes are those
// the library reads from the field as written; their display names' encoded-words are read
// joined (EncodedWords.h) where the joined field reads the same mailboxes.
std::vector<MailAddress> ParseAddressList(std::string_view field);

// A mailbox as a field writes it: the address alone when there is no name; else the name (as it
// is when it holds no special of RFC 5322 3.2.3, else a quoted string with a backslash before
// each '"' and '\'; line breaks as blanks), a blank and the address in angle brackets.
// ParseAddressList reads it back as it was.
std::string WriteMailbox(const MailAddress& mailbox);

// RFC 2047 5: no encoded-word stands in an address. The library reads a lone word as an address
// without a domain; one that is an encoded-word ("=?utf-8?q?Jo?=") is a display name without an
// address: no mailbox that an answer could reach.
bool IsEncodedWordAlone(const MailAddress& mailbox);

// A mailbox as the system's own code writes one ("address", or "Display Name <address>" as
// FormatEmailAddress writes it): the name is the text before the last '<' outside quotes, taken
// as it stands (a quoted string stands for its content, quoted pairs resolved; no encoded-word
// is decoded), the address what the angle brackets hold; without them, the whole text is the
// address. CR and LF count as blanks. nullopt when the library reads no mailbox from the address
// (a text of words only, an angle bracket not closed); the domain is empty for a local part alone.
std::optional<MailAddress> ReadMailboxText(std::string_view text);

// A local part as RFC 5322 3.4.1 and RFC 5321 4.1.2 write it: the value as it is when it is a
// dot-atom, else a quoted string (a backslash before each '"' and '\').
std::string WriteLocalPart(std::string_view value);

// The mailbox of a MAIL FROM or RCPT TO path (RFC 5321 4.1.2), without the angle brackets: the
// local part in its least quoted form (4.1.2: "the form that uses the minimum quoting
// possible"), '@' and the domain in ASCII. Without the SMTPUTF8 extension a path carries
// printable ASCII only: a local part with a control character or a character beyond ASCII, or a
// domain that stays beyond ASCII, cannot be written; nor can a mailbox longer than a path holds
// (4.5.3.1.3: 256 octets with the angle brackets), which no relay takes.
// A sender without a domain gives the null reverse-path (a report of the gateway may have no
// sender address). A recipient needs a domain, but for the reserved "Postmaster" (4.1.1.3).
// A text that names no address (blank, words only) gives an empty mailbox without a fault: the
// null reverse-path for a sender, nobody to write for a recipient.
struct SmtpPath {
  std::string mailbox;  // empty for the null reverse-path "<>"
  std::string fault;    // why the address cannot be written; empty when it can
};
SmtpPath SenderPath(const MailAddress& address);
SmtpPath RecipientPath(const MailAddress& address);
// Of a mailbox text (ReadMailboxText).
SmtpPath SenderPath(std::string_view mailboxText);
SmtpPath RecipientPath(std::string_view mailboxText);

}  // namespace platform::mail
