#pragma once
// Names of registry keys and values: strict UTF-8 checks and the case-folded form in which
// the store compares them. Internal to the registry layer and its tool.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::registry {

// True for UTF-8 text without NUL, overlong forms or surrogates.
bool ValidText(const std::string& s);

// Number of characters (code points) of valid UTF-8 text.
size_t CountChars(const std::string& s);

// The comparison form of a name: every character upper-cased, as the Windows registry
// compares names. Nothing for invalid text or more than maxChars characters.
std::optional<std::string> Fold(const std::string& name, size_t maxChars);

struct Component {
  std::string name;
  std::string fold;
};

// Splits "A\B\C" into its key names; the empty path gives none. Empty names (a doubled,
// leading or trailing backslash), invalid text, over-long names and more than kMaxKeyDepth
// names give nothing.
std::optional<std::vector<Component>> SplitPath(const std::string& path);

// Where a key lies: its hive (HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT) and the folded names of
// its path below the hive. ERROR_INVALID_HANDLE for a null handle.
DWORD KeyLocation(HKEY key, HKEY* hive, std::vector<std::string>* folds);

// Sets the text of LastErrorText and answers code (the empty text with ERROR_SUCCESS).
DWORD FailWith(DWORD code, std::string text);

// True when the installed secret rule makes the value (its folded name) of the key at
// hive\folds a secret (Secrets.h).
bool IsSecretFolded(HKEY hive, const std::vector<std::string>& folds, const std::string& nameFold);
// The same for the URL rule (a URL whose user part is a secret).
bool IsUrlSecretFolded(HKEY hive, const std::vector<std::string>& folds,
                       const std::string& nameFold);
// The data as a write stores it: a secret protected (ProtectedForm), a URL with its user part
// protected (ProtectedUrlForm), anything else as it is.
DWORD StoredForm(HKEY hive, const std::vector<std::string>& folds, const std::string& nameFold,
                 const std::string& name, const std::string& data, std::string* stored);

}  // namespace platform::registry
