/*
 * Converts a stored value to an integer, a real or a text, choosing the path by the kind the
 * variant holds. Texts are parsed with from_chars, which ignores the locale, and the number must
 * reach the last character that is not a blank. Whatever cannot be converted comes back as
 * nullopt.
 */
#include "platform/db/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::db {

std::optional<int64_t> Value::ToInteger() const {
  switch (GetKind()) {
    case Kind::Null:
      return std::nullopt;
    case Kind::Integer:
      return std::get<int64_t>(m_value);
    case Kind::Real: {
      const double d = std::trunc(std::get<double>(m_value));
      // Casting a double outside the int64_t range is undefined, so the limits sit just inside it.
      // The negated form also refuses NaN, which fails both comparisons.
      if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case Kind::Text: {
      const std::string& s = std::get<std::string>(m_value);
      size_t begin = s.find_first_not_of(" \t");
      size_t end = s.find_last_not_of(" \t");
      if (begin == std::string::npos) return std::nullopt;
      const char* first = s.data() + begin;
      const char* last = s.data() + end + 1;
      // from_chars accepts a minus sign but no plus, so a plus is stepped over: "+17" gives 17.
      if (*first == '+') ++first;
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(first, last, v);
      // ec reports missing digits or overflow, ptr an unread rest: "12x" stops at the x. The text
      // "3.9" is refused too, although the real 3.9 truncates to 3.
      if (ec != std::errc() || ptr != last) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<double> Value::ToReal() const {
  switch (GetKind()) {
    case Kind::Integer:
      return static_cast<double>(std::get<int64_t>(m_value));
    case Kind::Real:
      return std::get<double>(m_value);
    case Kind::Text: {
      const std::string& s = std::get<std::string>(m_value);
      size_t begin = s.find_first_not_of(" \t");
      size_t end = s.find_last_not_of(" \t");
      if (begin == std::string::npos) return std::nullopt;
      double v = 0;
      auto [ptr, ec] = std::from_chars(s.data() + begin, s.data() + end + 1, v);
      if (ec != std::errc() || ptr != s.data() + end + 1) return std::nullopt;
      return v;
    }
    case Kind::Null:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> Value::ToText() const {
  switch (GetKind()) {
    case Kind::Null:
      return std::nullopt;
    case Kind::Integer:
      return std::to_string(std::get<int64_t>(m_value));
    case Kind::Real: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.15g", std::get<double>(m_value));
      return std::string(buffer);
    }
    case Kind::Text:
      return std::get<std::string>(m_value);
  }
  return std::nullopt;
}

}  // namespace platform::db
