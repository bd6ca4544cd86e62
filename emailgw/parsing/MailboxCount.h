#pragma once
// The mailboxes of an address field counted as the mail library reads the field, without
// building any: mailboxes and the members of groups (groups inside groups too), whatever
// separates them (',' or nothing between two mailboxes, ';' after a group), names quoted or
// not, comments, angle brackets, routes, domain literals; a mailbox the library cannot read is
// passed over to the next ',', and a field that ends inside a comment holds none. The library
// builds an object of some 400 bytes for each mailbox it reads (a From of a million took it
// 570 MB), so a caller learns how many there are before it lets the library read the field.
// The field is read as the library reads a C string: a NUL byte ends it.
// Pure; time linear in the field's length (it stops at `limit`), a bit of memory a byte of it.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/mail/MailParser.h"

namespace emailgw {

// The mailboxes of the field, counted up to `limit` (more are not looked for).
size_t CountMailboxes(std::string_view field, size_t limit = static_cast<size_t>(-1));

// Each mailbox of the field as written (its name and address, or the address alone; a group's
// members one by one), in the order the library reads them; false ends the reading.
using MailboxVisitor = std::function<bool(std::string_view mailbox)>;
// Nothing is visited in a field the library reads no mailbox from.
void ForEachMailbox(std::string_view field, const MailboxVisitor& visitor);

// A From of this many mailboxes or more names no sender.
constexpr size_t kMaxSenders = 100;

// A mailbox written longer than this is read without its display name and comments: no mail
// program writes one, and the library's reading of a name or comments costs up to 30 times
// their size (a From of one name of 10 MiB took it 300 MB). One whose address alone is longer
// (RFC 5321 bounds an address to 254 octets) names none.
constexpr size_t kMaxMailboxText = 64 * 1024;

// The address of a mailbox as ForEachMailbox visits it, without its name and the comments
// around it: "<jo@example.com>" of "Jo <jo@example.com>" (a route kept), "jo@example.com" of
// "jo@example.com (Jo)"; the text as it is when it is not one mailbox.
std::string_view AddressOfMailbox(std::string_view mailbox);
// The mailbox as the library is given it: itself, or its address when it is longer than
// kMaxMailboxText; empty when that is too.
std::string_view BoundedMailbox(std::string_view mailbox);

// The senders among a From field's mailboxes as the library read them: none when there are
// kMaxSenders or more; a display name alone (platform::mail::IsEncodedWordAlone) is none.
std::vector<platform::mail::MailAddress> SendersOf(std::vector<platform::mail::MailAddress> read);
// The senders of a From field as written (each mailbox, BoundedMailbox, read by
// platform::mail::ParseAddressList, then SendersOf); the library is not asked when the field
// holds kMaxSenders mailboxes or more.
std::vector<platform::mail::MailAddress> ReadSenders(std::string_view from);

}  // namespace emailgw
