#pragma once
// Building a plain-text e-mail in UTF-8 (RFC 5322 with MIME, RFC 2045 and RFC 2047). Pure:
// no I/O. Header values cannot carry line breaks into the message: CR and LF in them become
// blanks before anything else is done.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mail {

struct OutgoingMail {
  std::string from;             // "Display Name <address>" or "address"
  std::vector<std::string> to;  // each written as from
  std::string subject;
  std::string body;  // line breaks as CRLF, LF or CR
};

// The address of a mailbox text: what stands inside its last "<...>", else the whole text
// trimmed. Empty when that holds no "@" or holds a blank, a control character, "<" or ">".
std::string MailboxAddress(std::string_view text);

// A header value: unchanged when it is ASCII; otherwise encoded-words (UTF-8, base64), so
// that no header line exceeds 76 characters.
std::string EncodeHeaderText(std::string_view text);

// A mailbox for From and To: the display name quoted or encoded as needed, then "<address>".
std::string EncodeMailbox(std::string_view text);

// Every line break (CRLF, a lone LF or a lone CR) written as CRLF.
std::string ToCrlf(std::string_view text);

struct EncodedBody {
  std::string transferEncoding;  // "7bit", "quoted-printable" or "base64"
  std::string text;              // lines end in CRLF
};
// 7bit for ASCII text whose lines fit in 998 bytes; base64 when over a third of the bytes are
// not ASCII; quoted-printable otherwise.
EncodedBody EncodeBody(std::string_view utf8);

// Date, From, To, Subject, Message-ID, MIME-Version, Content-Type (text/plain; UTF-8),
// Content-Transfer-Encoding, an empty line and the body; every line ends in CRLF. Lines of
// the body that start with "." are left to the transport's dot-stuffing.
std::string BuildMessage(const OutgoingMail& mail, std::time_t date, const std::string& messageId);

// "Mon, 14 Dec 2026 09:05:38 +0000" (RFC 5322, in UTC).
std::string FormatDate(std::time_t date);

}  // namespace platform::mail
