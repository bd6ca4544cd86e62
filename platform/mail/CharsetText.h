#pragma once
// A text part's bytes read in their charset, as mail programs read them, every byte kept.
// The charset's name is read as the mail library reads it (GMime's aliases: "latin1",
// "ks_c_5601-1987", "gb2312" for GBK...), its conversion is ICU's. A text is read in its declared
// charset (RFC 2045's us-ascii when none is declared) unless that reading fails more than it
// reads: a byte or sequence that fits the charset nowhere is U+FFFD, but where such bytes are more
// than the characters beyond US-ASCII it reads, the text was mislabelled (UTF-8 or Latin-1 sent as
// us-ascii, Latin-1 sent as UTF-8, plain text with '+' sent as UTF-7): it is read in the first
// fallback charset it is valid in, UTF-8, else Windows-1252 (as the WHATWG Encoding Standard
// has it, every byte a character). A charset no one knows is read by the fallbacks alike.
// UTF-7 is RFC 2152's (ICU). A NUL is kept (a U+0000 character).
// Pure; any thread. Time linear in the text; memory its UTF-8 and a small buffer.

#include <string>
#include <string_view>

namespace platform::mail {

// `bytes` decoded from their transfer encoding; `charset` as the Content-Type gives it (empty:
// none declared). UTF-8.
std::string ReadCharsetText(std::string_view bytes, std::string_view charset);

// The text without its NUL characters: they show nothing, and neither the bus nor a database
// text carries one (the text went out cut at the first).
void RemoveNul(std::string& text);

}  // namespace platform::mail
