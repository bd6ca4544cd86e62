#include "platform/registry/Secrets.h"

#include <array>
#include <string_view>

#include "platform/crypto/Secret.h"
#include "platform/registry/KeyNames.h"

namespace platform::registry {
namespace {

// The folded product key path and the secrets by the key they live in (folded names).
constexpr std::array<std::string_view, 3> kProductKey = {"SOFTWARE", "KORRINTH", "VELUMO"};
constexpr std::array<std::string_view, 5> kProductSecrets = {
    "PASSWORD", "SMSLOGOUTGOINGDBPASSWORD", "SMSLOGINCOMINGDBPASSWORD", "EMAILGWPOP3PASSWORD",
    "EMAILGWSMTPPASSWORD"};
constexpr std::string_view kHealthKey = "SYSTEMHEALTHMONITOR";
constexpr std::array<std::string_view, 1> kHealthSecrets = {"EMAILALERTSSMTPSERVERPASSWORD"};
constexpr std::string_view kHandsetsKey = "HANDSETS";
constexpr std::array<std::string_view, 4> kHandsetSecrets = {"PIN", "TAPPASSWORD",
                                                             "HTTPGWPASSWORD",
                                                             "HTTPGWPROXYPASSWORD"};

template <size_t N>
bool Holds(const std::array<std::string_view, N>& names, const std::string& fold) {
  for (auto n : names)
    if (n == fold) return true;
  return false;
}

}  // namespace

bool IsSecretFolded(HKEY hive, const std::vector<std::string>& folds,
                    const std::string& nameFold) {
  if (hive != HKEY_LOCAL_MACHINE || folds.size() < kProductKey.size()) return false;
  for (size_t i = 0; i < kProductKey.size(); ++i)
    if (folds[i] != kProductKey[i]) return false;
  const size_t below = folds.size() - kProductKey.size();
  if (below == 0) return Holds(kProductSecrets, nameFold);
  const std::string& first = folds[kProductKey.size()];
  if (below == 1 && first == kHealthKey) return Holds(kHealthSecrets, nameFold);
  if (below == 2 && first == kHandsetsKey) return Holds(kHandsetSecrets, nameFold);
  return false;
}

bool IsSecretValue(HKEY hive, const std::string& keyPath, const std::string& name) {
  const auto path = SplitPath(keyPath);
  const auto fold = Fold(name, kMaxValueNameChars);
  if (!path || !fold) return false;
  std::vector<std::string> folds;
  for (const auto& c : *path) folds.push_back(c.fold);
  return IsSecretFolded(hive, folds, *fold);
}

DWORD ProtectedForm(const std::string& name, const std::string& data, std::string* stored) {
  if (data.empty() || platform::crypto::IsProtected(data)) {
    *stored = data;
    return FailWith(ERROR_SUCCESS, {});
  }
  if (data.size() > kMaxSecretBytes) {
    return FailWith(ERROR_INVALID_PARAMETER,
                    name + " is too long to be stored protected: a password or PIN may hold at "
                           "most " + std::to_string(kMaxSecretBytes) + " bytes");
  }
  if (DWORD r = platform::crypto::Protect(data, stored); r != ERROR_SUCCESS) {
    return FailWith(r, "cannot protect " + name + ": " + platform::crypto::LastErrorText());
  }
  return FailWith(ERROR_SUCCESS, {});
}

namespace {

DWORD ProtectTree(HKEY key, size_t* count) {
  HKEY hive = nullptr;
  std::vector<std::string> folds;
  if (DWORD r = KeyLocation(key, &hive, &folds); r != ERROR_SUCCESS) return r;
  std::vector<std::string> plain;
  std::string name, data;
  DWORD r = ERROR_SUCCESS;
  for (DWORD i = 0; (r = EnumValue(key, i, &name, &data)) == ERROR_SUCCESS; ++i) {
    const auto fold = Fold(name, kMaxValueNameChars);
    if (fold && IsSecretFolded(hive, folds, *fold) && !data.empty() &&
        !platform::crypto::IsProtected(data)) {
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
