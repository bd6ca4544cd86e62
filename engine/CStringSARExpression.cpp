/*
 * Rewrites a destination number by the administrator's expression. PrepareDestinationNumber
 * reduces the number to digits, parses the expression into items and passes the digits through the
 * enabled ones in turn. Format turns the items back into expression text.
 */
#include "engine/CStringSARExpression.h"

#include <stdexcept>

#include "foundation/util/StringUtils.h"

std::string CStringSARExpressionItem::Apply(const std::string& text) const {
  // The empty test must come first, since back() on an empty string is undefined.
  if (m_search.empty() || m_search.back() != '*') return text;
  const std::string prefix = m_search.substr(0, m_search.size() - 1);
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) return text;
  // With search "0*" and replacement "44*", 07700900123 leaves the rest 7700900123 and gives
  // 447700900123.
  return ReplaceAll(m_replace, "*", text.substr(prefix.size()));
}

void CStringSARExpression::Parse(const std::string& expression) {
  std::vector<std::string> items;
  SplitString(expression, "~", items);
  for (const std::string& item : items) {
    std::vector<std::string> fields;
    SplitString(item, ",", fields);
    if (fields.size() != 3) throw std::runtime_error("Invalid format");
    m_items.emplace_back(fields[0] == "1", fields[1], fields[2]);
  }
}

std::string CStringSARExpression::Apply(const std::string& text) const {
  std::string result = text;
  for (const CStringSARExpressionItem& item : m_items) {
    // Each item sees the previous item's result, so the order of items matters.
    if (item.IsEnabled()) result = item.Apply(result);
  }
  return result;
}

std::string PrepareDestinationNumber(const std::string& phoneNumber,
                                     const std::string& expression) {
  std::string digits = DigitsOnly(phoneNumber);
  // The cut comes before the rewriting, so a replacement can make the result longer than 50
  // characters.
  if (digits.size() > 50) digits.resize(50);
  CStringSARExpression sar;
  sar.Parse(expression);
  return sar.Apply(digits);
}

std::string CStringSARExpressionItem::Format() const {
  return std::string(m_enabled ? "1" : "0") + "," + m_search + "," + m_replace;
}

std::string CStringSARExpression::Format() const {
  std::string text;
  for (const CStringSARExpressionItem& item : m_items) {
    // An item's text always holds its flag and two commas, so empty text here means the first
    // item.
    if (!text.empty()) text += "~";
    text += item.Format();
  }
  return text;
}
