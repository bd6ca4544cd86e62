#pragma once
// URLs as reports show them: whatever a URL carries before "@" in its authority (a user name
// and password, as in "http://user:secret@host/") is replaced by "***", so that no event-log
// record, trace line or error text holds it. An address without a scheme ("user:pw@proxy:8080")
// is read as an authority all the same; a text without such a part comes back unchanged.

#include <string>

std::string RedactUrlUserInfo(const std::string& url);

// A stored URL setting as answered to whoever may not read secrets: its secret user part
// (platform::text::SecretUrlUserInfo) or a protected one (of a value stored under the wider
// rule of earlier versions, "velumo-protected:v1:...@example.com") replaced by "***"; any other
// value, a command line with "@" included, as stored.
std::string RedactStoredUrl(const std::string& stored);

// A stored URL setting whose user part is a secret as a window shows it: in clear when this
// process may read the machine key, masked as RedactUrlUserInfo otherwise (never the protected
// text, never an error).
std::string UrlAsShown(const std::string& stored);
