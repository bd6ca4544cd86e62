#include "foundation/util/UrlText.h"

#include "platform/crypto/Secret.h"
#include "platform/text/UrlUserInfo.h"

std::string RedactUrlUserInfo(const std::string& url) {
  const auto user = platform::text::UrlUserInfo(url);
  if (!user) return url;
  return url.substr(0, user->begin) + "***" + url.substr(user->end);
}

std::string UrlAsShown(const std::string& stored) {
  std::string url;
  if (platform::crypto::UnprotectUrlUserInfo(stored, &url) == ERROR_SUCCESS) return url;
  return RedactUrlUserInfo(stored);
}
