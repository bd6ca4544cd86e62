#include "platform/text/UrlUserInfo.h"

#include <algorithm>

namespace platform::text {
namespace {

bool IsScheme(std::string_view text) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isAlpha(text[0])) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<UrlPart> UrlUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  if (end == 0) return std::nullopt;
  const size_t at = url.rfind('@', end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::nullopt;
  return UrlPart{start, at};
}

std::optional<UrlPart> SecretUrlUserInfo(std::string_view value) {
  const size_t scheme = value.find("://");
  if (scheme != std::string_view::npos) {
    if (!IsScheme(value.substr(0, scheme))) return std::nullopt;
    return UrlUserInfo(value);
  }
  if (value.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  const auto user = UrlUserInfo(value);
  if (!user ||
      value.substr(user->begin, user->end - user->begin).find(':') == std::string_view::npos)
    return std::nullopt;
  return user;
}

}  // namespace platform::text
