#pragma once
// Reading a received e-mail (in place of the platform's mail component's parser): the address
// fields, the subject and the date, and the text body. Header values come unfolded, with
// encoded-words (RFC 2047) decoded and the address lists written as "Name <address>, ...".
// The text body is the text its sender wrote: the first inline text/plain part (MIME tree of
// any depth, attached messages not entered), decoded by its transfer encoding and converted
// from its charset to UTF-8, else the first HTML text turned into plain text (HtmlToText); a
// mail with neither (a forwarded mail: message/rfc822) gets the text of its attached messages,
// found the same way, the least deep first (of one depth the first), 100 messages deep at most.
// A text that shows nothing (only blanks: platform/text/BlankText.h) is passed over for the
// next one. Line breaks in the body are CR LF.
// Any thread; no state between calls.

#include <string>
#include <string_view>
#include <vector>

namespace platform::mail {

struct ParsedMail {
  std::string to;
  std::string from;
  std::string cc;
  std::string subject;
  std::string date;      // as written
  std::string textBody;  // UTF-8; empty when the mail has no text part
};

// False when the text cannot be read as a message at all (out holds nothing then).
[[nodiscard]] bool ParseMail(std::string_view raw, ParsedMail& out);

struct MailAddress {
  std::string name;     // the display name, decoded; may be empty
  std::string address;  // the address itself
};

// The mailboxes of an address field ("Name <a@b>, c@d", groups included, in order); a name is
// never taken for an address. Empty when the field holds none.
std::vector<MailAddress> ParseAddressList(std::string_view field);

// Plain text of an HTML text: markup, comments, scripts and styles dropped; line and paragraph
// breaks where block elements end; character references decoded, those of spaces as a blank
// and those of zero-width characters as nothing; runs of white space in the text made one
// blank; lines end in LF.
std::string HtmlToText(std::string_view html);

}  // namespace platform::mail
