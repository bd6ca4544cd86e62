#include "platform/text/UrlUserInfo.h"

#include <algorithm>

namespace platform::text {

std::optional<UrlPart> UrlUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  if (end == 0) return std::nullopt;
  const size_t at = url.rfind('@', end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::nullopt;
  return UrlPart{start, at};
}

}  // namespace platform::text
