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

// What went wrong in this thread's last failed call; never holds a secret.
std::string LastErrorText();

}  // namespace platform::crypto
