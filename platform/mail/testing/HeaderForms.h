#pragma once
// For tests: header fields in long and unusual forms, what the mail library (GMime) reads back
// from a message, and the line limits a strict relay holds a message's header to.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mail::testing {

struct Mailbox {
  std::string name;
  std::string address;
  bool operator==(const Mailbox&) const = default;
};

// A mail to write, and the values a reader must find in it.
struct HeaderForm {
  std::string label;
  std::string from;             // the mailbox text given to the writer
  std::vector<std::string> to;  // likewise
  std::string subject;
  Mailbox fromRead;
  std::vector<Mailbox> toRead;
};

// For test names and failure messages: the label.
inline void PrintTo(const HeaderForm& form, std::ostream* out) { *out << form.label; }

// Long display names with and without blanks, with specials and quoted pairs, a long URL in
// the Subject, long non-ASCII text, many mailboxes, text that looks like an encoded-word.
const std::vector<HeaderForm>& HeaderForms();

struct LibraryHeaders {
  std::string subject;
  std::vector<Mailbox> from;
  std::vector<Mailbox> to;
};
// The Subject and the From and To mailboxes as the library reads them, encoded-words and
// quoted strings decoded, under its strict RFC 2047 and address rules; nullopt when it reads
// no message.
std::optional<LibraryHeaders> ReadLibraryHeaders(std::string_view raw);

// The lines of a message's header block over their limit, one line of text each (empty when
// there are none): 78 octets in From, To and Subject, where the forms above always allow a
// fold; 998 in the others (a Message-ID holds the host name, which no fold can shorten); and
// any line with an encoded-word over 75 characters.
std::string HeaderLineFaults(std::string_view raw);

// HeaderLineFaults, then each value the library reads back otherwise than the form says
// ("Subject read as '...', written '...'"); empty when the message holds the form.
std::string FormFaults(const HeaderForm& form, std::string_view raw);

}  // namespace platform::mail::testing
