#pragma once
// A number given on a command line, read whole: all decimal digits, within the range that the
// program's usage gives. A sign, a blank, a unit, an empty text or a number too large to hold
// is no such number, so that a program never acts on a value it read only in part ("1x" as 1,
// "abc" as 0).

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace platform::process {

// The value of text when it is all digits and within [low, high]; nullopt otherwise.
inline std::optional<long long> ReadNumber(std::string_view text, long long low, long long high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// What a program says of a value that ReadNumber refused:
// "--wait takes a number from 0 to 2147483647, not "abc"".
inline std::string NotANumberIn(std::string_view option, std::string_view text, long long low,
                                long long high) {
  return std::string(option) + " takes a number from " + std::to_string(low) + " to " +
         std::to_string(high) + ", not \"" + std::string(text) + "\"";
}

}  // namespace platform::process
