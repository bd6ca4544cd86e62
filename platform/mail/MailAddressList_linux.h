#pragma once
// The mail library's address lists as MailAddress, for the layer's sources that hold one (the
// message's own reading of its fields). Any thread.

#include <gmime/gmime.h>

#include <string_view>
#include <vector>

#include "platform/mail/MailAddress.h"

namespace platform::mail {

// The list's mailboxes, groups' members included, in order; mailboxes without an address left out.
std::vector<MailAddress> MailboxesOf(InternetAddressList* list);

// The mailboxes the library read from a field's raw value (`read`), with the display names its
// encoded-words give when the words are joined first (GMime 3.2.13 reads a run of them wrong:
// EncodedWords.h), where the joined value reads the same addresses in the same order. Joining
// words changes the field's syntax ("=?utf-8?q?a?= =?utf-8?q?b?=" is a phrase without an
// address, its joined word reads as a local part): the mailboxes are never the joined reading's.
std::vector<MailAddress> WithJoinedNames(std::string_view field, std::vector<MailAddress> read);

}  // namespace platform::mail
