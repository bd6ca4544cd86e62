#pragma once
// The protected form of passwords and PINs in the registry store: AES-256-GCM under a random
// 256-bit machine key kept in a key file (never in a binary). A protected value is the prefix
// kProtectedPrefix followed by base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
//
// - Protect creates the key file when it is missing (64 hexadecimal digits, mode 0640, group
//   kKeyFileGroup); two
//   processes creating it at once end with one key. An existing file is never replaced.
// - Unprotect returns a value without the prefix as it is: a plain value, as an installer or
//   velumo-reg writes it. A protected value that cannot be decrypted (another machine's key, a
//   damaged text, no key file) is an error; its ciphertext is never returned as the secret.
// - Differs from the Windows data protection it replaces: the key belongs to the machine
//   installation, not to a user; whoever can read the key file can read every secret.
//
// Thread rules: every function may be called from any thread; the key is read once per
// process and path.

#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/paths/Paths.h"

namespace platform::crypto {

inline constexpr std::string_view kProtectedPrefix = "velumo-protected:v1:";

// The group a new key file is given (when it exists), so that its members may read the key.
inline constexpr const char* kKeyFileGroup = platform::paths::kServiceGroup;

// True when the stored text is in the protected form (carries the prefix).
bool IsProtected(std::string_view stored);

// The key file: platform::paths::ConfigDir() + "/machine.key" unless set (the empty text
// returns to the default). Setting it forgets the keys read so far.
std::string KeyFilePath();
void SetKeyFilePath(const std::string& path);

// ERROR_ACCESS_DENIED when the key file cannot be read or created; ERROR_GEN_FAILURE when it is
// malformed or the cipher fails.
[[nodiscard]] DWORD Protect(const std::string& plain, std::string* stored);
// Additionally ERROR_FILE_NOT_FOUND when there is no key file, and ERROR_GEN_FAILURE when the
// value is damaged or was protected under another key.
[[nodiscard]] DWORD Unprotect(const std::string& stored, std::string* plain);

// URLs whose user part ("user:password" before "@") is a secret: only values that are URLs
// (platform::text::SecretUrlUserInfo: a scheme and "://", or a proxy address
// "user:password@host:port"); a command line or any other text is stored as written. The stored
// form is the URL with that part protected, "/" of its base64 written "%2F", so that the text
// keeps the URL's authority and host: RedactUrlUserInfo masks it as any URL.
// True when the value is such a URL and its user part is not protected.
bool HasPlainUrlUserInfo(std::string_view url);
// The URL with its user part protected; any other value, a URL without a user part or with a
// protected one, as it is. Errors as Protect.
[[nodiscard]] DWORD ProtectUrlUserInfo(const std::string& url, std::string* stored);
// The value with a protected user part in clear. It is found as widely as earlier versions
// protected them (platform::text::UrlUserInfo: what stands before the last "@" ahead of the
// first "/", "?" or "#"), so that "velumo-protected:v1:...@example.com" of a
// command line stored then reads back as written. A value without a protected part as it is.
// Errors as Unprotect.
[[nodiscard]] DWORD UnprotectUrlUserInfo(const std::string& stored, std::string* url);

// What went wrong in this thread's last failed call; never holds a secret.
std::string LastErrorText();

}  // namespace platform::crypto
