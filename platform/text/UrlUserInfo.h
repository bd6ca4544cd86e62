#pragma once
// Where a URL carries a user part: whatever stands in its authority before "@" ("user:secret"
// in "http://user:secret@host/"). An address without a scheme ("user:pw@proxy:8080") is read as
// an authority all the same. The authority ends at the first "/", "?" or "#"; its last "@"
// ends the user part (a password may hold "@" itself, a host never does).

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::text {

struct UrlPart {
  size_t begin;  // the user part is url.substr(begin, end - begin); url[end] is the "@"
  size_t end;
};

// The user part, or nothing when the URL has none.
std::optional<UrlPart> UrlUserInfo(std::string_view url);

// The user part that is a secret, of a value that is a URL: one that begins with a scheme (a
// letter, then letters, digits, "+", "-" or ".") and "://", or a proxy address written without
// its scheme as one word with a password, "user:password@host:port". Nothing for any other
// text that holds "@": a command line ("mail -s sms ops@example.com"), a mail address.
std::optional<UrlPart> SecretUrlUserInfo(std::string_view value);

}  // namespace platform::text
