#pragma once
// Text rules of the e-mail gateway: address fields, subject parameters and mail bodies. They
// add to the general string functions of foundation/util. Narrow text is UTF-8, wide text
// UTF-16. None keeps state or fails.

#include <string>
#include <string_view>
#include <vector>

// Upper-cases each ASCII letter in place; returns the text.
std::string& ToUpperInPlace(std::string& text);

// The first `count` units; the whole text when count, taken as unsigned, is not below the
// length (so a negative count gives the whole text).
std::u16string TruncateWide(const std::u16string& text, int count);

// The last mailbox of an address field, read as the mail library reads the field
// (platform/mail/MailAddress.h), and its display name: for "\"Jo Smith\" <jo@example.com>"
// the address jo@example.com and the name Jo Smith (quotes resolved, apostrophes around the name
// removed). A quoted local part stays quoted ("\"System Administrator\"@example.com"). No
// mailbox with a domain: both empty.
void SplitEmailAddress(const std::string& field, std::string& address, std::string& name);

// A To or From line: the address alone when the name is empty after trimming, otherwise the
// name in double quotes (its own double quotes and backslashes escaped with a backslash, as
// RFC 5322 3.2.4 quotes them: "CORP\\jsmith" reads back as CORP\jsmith), a blank and the
// address in angle brackets. CR and LF in the name become blanks, so that a name taken from
// an e-mail cannot start a header line.
std::string FormatEmailAddress(const std::string& address, const std::string& name);

// Every e-mail address of the text, in order (ExtractEmailAddress repeated).
std::vector<std::string> ExtractEmailAddresses(const std::string& text);

// The domain of an address, after the '@' that ends its local part (a quoted local part may
// hold '@'); else the text after the first '@'; the whole text when it has none.
std::string GetEmailDomain(const std::string& address);

// Where the value of the parameter "name:" begins in a subject's reading
// (platform::text::AsciiReading: every blank is ' '): after the ':' and the blanks after it.
// The name matches in any case, only at the start of the subject or after a blank or a
// separator (',' or ';'), so that "Photo:" holds no "To:"; the first such occurrence counts.
// npos when there is none.
size_t FindSubjectParameter(std::string_view reading, std::string_view name);

// The value of "name:" in a subject, found as above in the subject's reading (any Unicode
// blank before the name, fullwidth letters and digits), up to the next ';' or blank; empty
// when the name does not occur.
std::string GetSubjectParameter(const std::string& text, const std::string& name);

// Every LF that does not directly follow a CR becomes CR LF.
std::u16string FixBareLFs(const std::u16string& text);

// The payload of a Unicode message of a UTF-8 text: UnicodeToHex(NarrowToWide(text)), four hex
// digits a UTF-16 unit, a malformed sequence as U+FFFD; made from the UTF-8 where it lies and
// sized exactly, so that the text is never also held as UTF-16.
std::string Utf8ToUnicodeHex(std::string_view text);
