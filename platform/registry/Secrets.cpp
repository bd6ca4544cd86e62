/*
 * Decides which registry values must not be stored as plain text and produces the text stored
 * instead. Two replaceable rules, shared by all threads, pick them: one for whole secrets, one for
 * URLs with a secret user part. StoredForm asks the rules about a value and hands it to
 * ProtectedForm or ProtectedUrlForm. ProtectSecrets deals with values already stored plain: it
 * walks a tree, finds them with the same rules and has ProtectValue rewrite them.
 */
#include "platform/registry/Secrets.h"

#include <atomic>

#include "platform/crypto/Secret.h"
#include "platform/registry/KeyNames.h"

namespace platform::registry {
namespace {

// Written once while the libraries load, read by every write of the store.
std::atomic<SecretRule> g_secretRule{nullptr};
std::atomic<SecretRule> g_urlSecretRule{nullptr};

bool Applies(const std::atomic<SecretRule>& rule, HKEY hive, const std::vector<std::string>& folds,
             const std::string& nameFold) {
  // The pointer is loaded once, so the null test and the call use the same rule even when another
  // thread exchanges it in between.
  const SecretRule r = rule.load();
  return r != nullptr && r(hive, folds, nameFold);
}

bool AppliesAt(const std::atomic<SecretRule>& rule, HKEY hive, const std::string& keyPath,
               const std::string& name) {
  const auto path = SplitPath(keyPath);
  const auto fold = Fold(name, kMaxValueNameChars);
  // A path that does not split or a name that does not fold answers false, not an error.
  if (!path || !fold) return false;
  std::vector<std::string> folds;
  for (const auto& c : *path) folds.push_back(c.fold);
  return Applies(rule, hive, folds, *fold);
}

}  // namespace

SecretRule SetSecretRule(SecretRule rule) { return g_secretRule.exchange(rule); }
SecretRule SetUrlSecretRule(SecretRule rule) { return g_urlSecretRule.exchange(rule); }

bool IsSecretFolded(HKEY hive, const std::vector<std::string>& folds, const std::string& nameFold) {
  return Applies(g_secretRule, hive, folds, nameFold);
}

bool IsUrlSecretFolded(HKEY hive, const std::vector<std::string>& folds,
                       const std::string& nameFold) {
  return Applies(g_urlSecretRule, hive, folds, nameFold);
}

bool IsSecretValue(HKEY hive, const std::string& keyPath, const std::string& name) {
  return AppliesAt(g_secretRule, hive, keyPath, name);
}

bool IsUrlSecretValue(HKEY hive, const std::string& keyPath, const std::string& name) {
  return AppliesAt(g_urlSecretRule, hive, keyPath, name);
}

DWORD StoredForm(HKEY hive, const std::vector<std::string>& folds, const std::string& nameFold,
                 const std::string& name, const std::string& data, std::string* stored) {
  // The secret rule is asked first, so a value that both rules name is protected whole and not
  // just in its user part.
  if (IsSecretFolded(hive, folds, nameFold)) return ProtectedForm(name, data, stored);
  if (IsUrlSecretFolded(hive, folds, nameFold)) return ProtectedUrlForm(name, data, stored);
  *stored = data;
  return FailWith(ERROR_SUCCESS, {});
}

DWORD ProtectedForm(const std::string& name, const std::string& data, std::string* stored) {
  if (data.empty() || platform::crypto::IsProtected(data)) {
    *stored = data;
    return FailWith(ERROR_SUCCESS, {});
  }
  // Counts bytes, not characters. For 704 bytes the base64 covers 732 bytes and takes 976
  // characters, 996 with the prefix; 705 bytes would give 1000, one more than the 999 that fit.
  if (data.size() > kMaxSecretBytes) {
    return FailWith(ERROR_INVALID_PARAMETER,
                    name +
                        " is too long to be stored protected: a password or PIN may hold at "
                        "most " +
                        std::to_string(kMaxSecretBytes) + " bytes");
  }
  if (DWORD r = platform::crypto::Protect(data, stored); r != ERROR_SUCCESS) {
    return FailWith(r, "cannot protect " + name + ": " + platform::crypto::LastErrorText());
  }
  return FailWith(ERROR_SUCCESS, {});
}

DWORD ProtectedUrlForm(const std::string& name, const std::string& data, std::string* stored) {
  constexpr size_t kMaxValueChars = 999;
  if (DWORD r = platform::crypto::ProtectUrlUserInfo(data, stored); r != ERROR_SUCCESS) {
    return FailWith(r, "cannot protect " + name + ": " + platform::crypto::LastErrorText());
  }
  // The length is known only after protecting. By then stored is already filled, so callers must
  // not use it after an error. Text that came back unchanged passes whatever its length.
  if (*stored != data && CountChars(*stored) > kMaxValueChars) {
    return FailWith(ERROR_INVALID_PARAMETER,
                    name +
                        " is too long to be stored protected: a URL with a user name or "
                        "password may hold at most " +
                        std::to_string(kMaxValueChars) + " characters once protected");
  }
  return FailWith(ERROR_SUCCESS, {});
}

namespace {

// Handles the key's own values first, then each subkey by recursion. count is added to and not
// reset, so one total runs through the levels. An error ends the walk, but values rewritten before
// it stay protected and counted.
DWORD ProtectTree(HKEY key, size_t* count) {
  HKEY hive = nullptr;
  std::vector<std::string> folds;
  if (DWORD r = KeyLocation(key, &hive, &folds); r != ERROR_SUCCESS) return r;
  // Names are collected first and rewritten after, so the index walk does not run over values that
  // this function is changing.
  std::vector<std::string> plain;
  std::string name, data;
  DWORD r = ERROR_SUCCESS;
  for (DWORD i = 0; (r = EnumValue(key, i, &name, &data)) == ERROR_SUCCESS; ++i) {
    const auto fold = Fold(name, kMaxValueNameChars);
    if (!fold) continue;
    if ((IsSecretFolded(hive, folds, *fold) && !data.empty() &&
         !platform::crypto::IsProtected(data)) ||
        (IsUrlSecretFolded(hive, folds, *fold) && platform::crypto::HasPlainUrlUserInfo(data))) {
      plain.push_back(name);
    }
  }
  if (r != ERROR_NO_MORE_ITEMS) return r;
  for (const auto& n : plain) {
    r = ProtectValue(key, n);
    if (r == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (r != ERROR_SUCCESS) return r;
    if (count != nullptr) ++*count;
  }
  std::vector<std::string> subKeys;
  for (DWORD i = 0; (r = EnumKey(key, i, &name)) == ERROR_SUCCESS; ++i) subKeys.push_back(name);
  if (r != ERROR_NO_MORE_ITEMS) return r;
  for (const auto& sub : subKeys) {
    HKEY child = nullptr;
    r = OpenKey(key, sub, KEY_READ | KEY_SET_VALUE, &child);
    if (r == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (r != ERROR_SUCCESS) return r;
    r = ProtectTree(child, count);
    // Closed before the result is looked at, so an error from below does not leak the handle.
    CloseKey(child);
    if (r != ERROR_SUCCESS) return r;
  }
  return FailWith(ERROR_SUCCESS, {});
}

}  // namespace

DWORD ProtectSecrets(HKEY key, const std::string& subKey, size_t* count) {
  if (count != nullptr) *count = 0;
  HKEY start = nullptr;
  if (DWORD r = OpenKey(key, subKey, KEY_READ | KEY_SET_VALUE, &start); r != ERROR_SUCCESS) {
    return r;
  }
  const DWORD r = ProtectTree(start, count);
  CloseKey(start);
  return r;
}

}  // namespace platform::registry
