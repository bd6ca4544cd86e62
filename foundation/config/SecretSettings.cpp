#include "foundation/config/SecretSettings.h"

#include <array>
#include <string_view>

#include "platform/registry/KeyNames.h"
#include "platform/registry/Secrets.h"

namespace reg = platform::registry;

namespace {

// The folded product key path and the secrets by the key they live in (folded names).
constexpr std::array<std::string_view, 3> kProductKey = {"SOFTWARE", "KORRINTH", "VELUMO"};
constexpr std::array<std::string_view, 5> kProductSecrets = {
    "PASSWORD", "SMSLOGOUTGOINGDBPASSWORD", "SMSLOGINCOMINGDBPASSWORD", "EMAILGWPOP3PASSWORD",
    "EMAILGWSMTPPASSWORD"};
constexpr std::string_view kHealthKey = "SYSTEMHEALTHMONITOR";
constexpr std::array<std::string_view, 1> kHealthSecrets = {"EMAILALERTSSMTPSERVERPASSWORD"};
constexpr std::string_view kHandsetsKey = "HANDSETS";
constexpr std::array<std::string_view, 4> kHandsetSecrets = {"PIN", "TAPPASSWORD", "HTTPGWPASSWORD",
                                                             "HTTPGWPROXYPASSWORD"};

// URLs whose user part (a user name and password before "@") is a secret.
constexpr std::array<std::string_view, 3> kProductUrls = {"INCOMINGSMSSCRIPT", "NOTIFICATIONSCRIPT",
                                                          "HTTPPROXYADDRESS"};
constexpr std::array<std::string_view, 3> kHandsetUrls = {
    "HTTPGWPRIMARYGATEWAY", "HTTPGWBACKUPGATEWAY", "HTTPGWPROXYADDRESS"};

template <size_t N>
bool Holds(const std::array<std::string_view, N>& names, const std::string& fold) {
  for (auto n : names)
    if (n == fold) return true;
  return false;
}

// How many keys below the product key hive\keyFolds is; -1 when it is not below it.
int DepthBelowProductKey(HKEY hive, const std::vector<std::string>& keyFolds) {
  if (hive != HKEY_LOCAL_MACHINE || keyFolds.size() < kProductKey.size()) return -1;
  for (size_t i = 0; i < kProductKey.size(); ++i)
    if (keyFolds[i] != kProductKey[i]) return -1;
  return static_cast<int>(keyFolds.size() - kProductKey.size());
}

// Installed while the library loads: no registry write of any program comes earlier.
[[maybe_unused]] const bool kRuleInstalled = (reg::SetSecretRule(&IsSecretSettingFolded), true);
[[maybe_unused]] const bool kUrlRuleInstalled =
    (reg::SetUrlSecretRule(&IsUrlSecretSettingFolded), true);

}  // namespace

bool IsSecretSettingFolded(HKEY hive, const std::vector<std::string>& keyFolds,
                           const std::string& nameFold) {
  const int below = DepthBelowProductKey(hive, keyFolds);
  if (below <= 0) return below == 0 && Holds(kProductSecrets, nameFold);
  const std::string& first = keyFolds[kProductKey.size()];
  if (below == 1 && first == kHealthKey) return Holds(kHealthSecrets, nameFold);
  if (below == 2 && first == kHandsetsKey) return Holds(kHandsetSecrets, nameFold);
  return false;
}

bool IsUrlSecretSettingFolded(HKEY hive, const std::vector<std::string>& keyFolds,
                              const std::string& nameFold) {
  const int below = DepthBelowProductKey(hive, keyFolds);
  if (below == 0) return Holds(kProductUrls, nameFold);
  return below == 2 && keyFolds[kProductKey.size()] == kHandsetsKey &&
         Holds(kHandsetUrls, nameFold);
}

bool IsSecretSetting(HKEY key, const std::string& name) {
  HKEY hive = nullptr;
  std::vector<std::string> folds;
  const auto fold = reg::Fold(name, reg::kMaxValueNameChars);
  return fold && reg::KeyLocation(key, &hive, &folds) == ERROR_SUCCESS &&
         IsSecretSettingFolded(hive, folds, *fold);
}
