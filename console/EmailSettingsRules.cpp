/*
 * Helpers that check and clean the text of e-mail settings, without keeping state or changing
 * their input.
 */
#include "console/EmailSettingsRules.h"

#include <algorithm>

#include "foundation/util/StringUtils.h"

bool IsValidEmailAddress(const std::string& text) {
  return text.size() >= 3 && text.find('@') != std::string::npos;
}

std::string RemoveBlanks(const std::string& text) {
  std::string out = text;
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

bool ReadPortText(const std::string& text, int& out) {
  out = 0;
  const std::string digits = TrimString(text);
  // Five digits at most keep std::stoi from overflowing: "99999" converts and fails the range
  // check below, while "000080" is refused for its length.
  if (digits.empty() || digits.size() > 5) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int value = std::stoi(digits);
  if (value < 1 || value > 65535) return false;
  out = value;
  return true;
}
