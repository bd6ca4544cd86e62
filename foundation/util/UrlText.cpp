#include "foundation/util/UrlText.h"

#include "platform/crypto/Secret.h"
#include "platform/text/UrlUserInfo.h"

std::string RedactUrlUserInfo(const std::string& url) {
  const auto user = platform::text::UrlUserInfo(url);
  if (!user) return url;
  return url.substr(0, user->begin) + "***" + url.substr(user->end);
}

std::string RedactStoredUrl(const std::string& stored) {
  auto user = platform::text::SecretUrlUserInfo(stored);
  if (!user) {
    user = platform::text::UrlUserInfo(stored);
    if (user && !platform::crypto::IsProtected(
                    std::string_view(stored).substr(user->begin, user->end - user->begin)))
      user.reset();
  }
  if (!user) return stored;
  return stored.substr(0, user->begin) + "***" + stored.substr(user->end);
}

std::string UrlAsShown(const std::string& stored) {
  std::string url;
  if (platform::crypto::UnprotectUrlUserInfo(stored, &url) == ERROR_SUCCESS) return url;
  return RedactStoredUrl(stored);
}
