#pragma once
// Reading a received e-mail (in place of the platform's mail component's parser): the address
// fields, the subject and the date, and the text body. Header values come unfolded, with
// encoded-words (RFC 2047) decoded and the address lists written as "Name <address>, ..."
// (WriteMailbox, groups' members in their place); the From's mailboxes also as the library read
// them, never read again from that text.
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

#include "platform/mail/MailAddress.h"

namespace platform::mail {

struct ParsedMail {
  std::string to;
  std::string from;
  // The From's mailboxes (ParseAddressList's reading of the field): its senders.
  std::vector<MailAddress> senders;
  std::string cc;
  std::string subject;
  std::string date;      // as written
  std::string textBody;  // UTF-8; empty when the mail has no text part
};

// False when the text cannot be read as a message at all (out holds nothing then).
[[nodiscard]] bool ParseMail(std::string_view raw, ParsedMail& out);

// Plain text of an HTML text (UTF-8, whatever a <meta> in it says; a malformed sequence shows
// U+FFFD) as the HTML standard's tokenizer and tree builder read it: comments, bogus comments and
// CDATA sections outside SVG and MathML dropped, the raw text of scripts, styles, titles and
// textareas up to their own end tags, character references by the standard's table
// (HtmlReferences.h). Not shown: the head, scripts, styles, templates, the raw text of frames
// and embeds. A line break at <br> (two in a row leave an empty line) and where a block element
// starts or ends (an empty line around paragraphs, headings, tables and rules); a blank between
// table cells; runs of HTML's white space made one blank; other spaces (White_Space: no-break,
// em, ideographic) each a blank, characters that take no room (Default_Ignorable_Code_Point:
// zero-width, joiners, bidi controls, soft hyphen) nothing unless they continue an emoji
// sequence (the joiner of a ZWJ sequence, U+FE0F, a flag's tags: platform/text/BlankText.h);
// lines end in LF. Linear in the text's size, no tree built. Any thread.
std::string HtmlToText(std::string_view html);

}  // namespace platform::mail
