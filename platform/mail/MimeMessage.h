#pragma once
// Building a plain-text e-mail in UTF-8 (RFC 5322 with MIME, RFC 2045 and RFC 2047). Pure:
// no I/O. Header values cannot carry line breaks into the message: CR and LF in them become
// blanks before anything else is done.
// The library that reads mail (GMime) also writes header fields, but its encoded-words run
// past RFC 2047's 75 characters (168 for a long UTF-8 text, 87 for a long ASCII word), so the
// writing is ours and the tests hold it against the library's reading.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mail {

struct OutgoingMail {
  std::string from;             // a mailbox text: "Display Name <address>" or "address"
  std::vector<std::string> to;  // each written as from; one without an address is left out
  std::string subject;
  std::string body;  // line breaks as CRLF, LF or CR
  // An automatic response to a mail (RFC 3834): "Auto-Submitted: auto-replied", and sent with
  // the null reverse path (MAIL FROM:<>); From stays as given.
  bool automaticResponse = false;
};

// Header fields as written: "Name: value" in lines joined by CRLF and a blank (RFC 5322
// folding), without the final CRLF. Lines stay within 78 octets wherever a blank allows a
// fold, and never exceed 998 (RFC 5322 2.1.1): a word that cannot stand on a line of its own
// (longer than that, not ASCII, holding a control character or "=?") goes as RFC 2047
// encoded-words (UTF-8, Q, at most 75 characters each, never splitting a UTF-8 sequence). The one piece never folded or encoded is an address: RFC 5321 bounds it to 254
// octets, and a relay refuses longer ones at MAIL or RCPT.
// Unstructured text (Subject). Words that must be encoded are encoded together with the
// blanks between them, so that the text reads back as it was.
std::string UnstructuredHeader(std::string_view name, std::string_view text);
// Mailboxes (From, To), separated by ", ", each a mailbox text as MailAddress.h reads one
// (ReadMailboxText): "Display Name <address>" (the name plain, quoted where it holds specials,
// or encoded-words as a whole), a bare "address", or a text without address (no domain) written
// as a display name. The address is written as read (a quoted local part stays quoted).
std::string MailboxHeader(std::string_view name, const std::vector<std::string>& mailboxes);

// Every line break (CRLF, a lone LF or a lone CR) written as CRLF.
std::string ToCrlf(std::string_view text);

struct EncodedBody {
  std::string transferEncoding;  // "7bit", "quoted-printable" or "base64"
  std::string text;              // lines end in CRLF
};
// 7bit for ASCII text whose lines fit in 998 bytes; base64 when over a third of the bytes are
// not ASCII; quoted-printable otherwise.
EncodedBody EncodeBody(std::string_view utf8);

// Date, From, To, Subject, Message-ID, Auto-Submitted (an automatic response only),
// MIME-Version, Content-Type (text/plain; UTF-8), Content-Transfer-Encoding, an empty line and
// the body; every line ends in CRLF. Lines of
// the body that start with "." are left to the transport's dot-stuffing.
std::string BuildMessage(const OutgoingMail& mail, std::time_t date, const std::string& messageId);

// "Mon, 14 Dec 2026 09:05:38 +0000" (RFC 5322, in UTC).
std::string FormatDate(std::time_t date);

}  // namespace platform::mail
