#pragma once
// The values that hold passwords and PINs, and their protected form in the store. Every write
// of the registry layer (SetValue, Apply) stores these values protected (platform/crypto),
// whoever writes them.
//
// - Which values they are is decided above this layer: a secret rule installed with
//   SetSecretRule (foundation/config/SecretSettings.h installs the product's list when the
//   library loads). Without a rule no value is a secret.
// - A value already in the protected form is stored as it is (an exported tree imports back),
//   and so is the empty text (nothing to hide: a protected value shows its length anyway).
// - A protected value must fit the readers' 1000-character buffer, so a secret holds at most
//   kMaxSecretBytes bytes of UTF-8; a longer one is refused with ERROR_INVALID_PARAMETER.
//
// Thread rules: every function may be called from any thread.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::registry {

// 20 prefix characters + base64 of (12 + n + 16) bytes stays within 999 characters.
constexpr size_t kMaxSecretBytes = 704;

// Decides whether a value is a secret: the key's hive (HKEY_LOCAL_MACHINE or
// HKEY_CLASSES_ROOT), the case-folded names of its path below the hive and the folded value
// name (KeyNames.h Fold). It must be a plain function that any thread may call.
using SecretRule = bool (*)(HKEY hive, const std::vector<std::string>& keyFolds,
                            const std::string& nameFold);

// Installs the rule (null: no secrets); answers the one it replaces.
SecretRule SetSecretRule(SecretRule rule);
// The rule of the values that hold a URL whose user part is a secret: they are stored with that
// part protected (platform::crypto::ProtectUrlUserInfo); a URL without one stays plain.
SecretRule SetUrlSecretRule(SecretRule rule);

// True when the installed rule makes the value name of the key hive\keyPath a secret.
bool IsSecretValue(HKEY hive, const std::string& keyPath, const std::string& name);
// True when the URL rule makes it a URL with a secret user part.
bool IsUrlSecretValue(HKEY hive, const std::string& keyPath, const std::string& name);

// The stored form of a secret: data protected, or as it is when it is empty or protected
// already. ERROR_INVALID_PARAMETER for a secret longer than kMaxSecretBytes; the machine key's
// errors of platform::crypto::Protect otherwise. LastErrorText() tells why; never the data.
[[nodiscard]] DWORD ProtectedForm(const std::string& name, const std::string& data,
                                  std::string* stored);

// The stored form of a URL value: its user part protected (ProtectUrlUserInfo), checked to fit
// the readers' 999 characters (ERROR_INVALID_PARAMETER otherwise).
[[nodiscard]] DWORD ProtectedUrlForm(const std::string& name, const std::string& data,
                                     std::string* stored);

// Rewrites one value in the protected form when it is stored plain (ProtectedForm, or
// ProtectedUrlForm for a value of the URL rule), in one
// transaction, so that a concurrent write is never overwritten with the older text. Needs a
// handle with KEY_SET_VALUE; a missing value answers ERROR_FILE_NOT_FOUND.
[[nodiscard]] DWORD ProtectValue(HKEY key, const std::string& name);

// Protects every plain secret (and URL user part) in key\subKey and below (each with
// ProtectValue); count (may be null) receives how many were rewritten. A missing key answers ERROR_FILE_NOT_FOUND.
[[nodiscard]] DWORD ProtectSecrets(HKEY key, const std::string& subKey, size_t* count);

}  // namespace platform::registry
