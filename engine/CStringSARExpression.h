#pragma once
// A search-and-replace expression for phone numbers, as the administrator keeps it in
// NumberProcessingExpr: items separated by "~", each "flag,search,replace". Only an enabled item
// (flag "1") whose search ends in "*" rewrites: when the number begins with the text before the
// "*", the result is the replacement with every "*" standing for the rest of the number.
// Parse throws std::runtime_error("Invalid format") for an item without exactly three fields.

#include <string>
#include <vector>

class CStringSARExpressionItem {
 public:
  CStringSARExpressionItem(bool enabled, std::string search, std::string replace)
      : m_enabled(enabled), m_search(std::move(search)), m_replace(std::move(replace)) {}
  virtual ~CStringSARExpressionItem() = default;
  CStringSARExpressionItem(const CStringSARExpressionItem&) = default;
  CStringSARExpressionItem& operator=(const CStringSARExpressionItem&) = default;

  bool IsEnabled() const { return m_enabled; }
  const std::string& GetSearch() const { return m_search; }
  const std::string& GetReplace() const { return m_replace; }
  // "1" or "0", ",", the search, ",", the replacement.
  std::string Format() const;
  // The text rewritten by this item, whether or not it is enabled.
  std::string Apply(const std::string& text) const;

 private:
  bool m_enabled;
  std::string m_search;
  std::string m_replace;
};

class CStringSARExpression {
 public:
  CStringSARExpression() = default;
  virtual ~CStringSARExpression() = default;
  CStringSARExpression(const CStringSARExpression&) = default;
  CStringSARExpression& operator=(const CStringSARExpression&) = default;

  // Appends the items of the text; items parsed before an invalid one stay in the list.
  void Parse(const std::string& expression);
  // The text after every enabled item, in order.
  std::string Apply(const std::string& text) const;
  const std::vector<CStringSARExpressionItem>& GetItems() const { return m_items; }
  void AddItem(const CStringSARExpressionItem& item) { m_items.push_back(item); }
  // The items' texts joined by "~".
  std::string Format() const;

 private:
  std::vector<CStringSARExpressionItem> m_items;
};

// A destination number as a handset sends it: its digits only, at most the first 50 of them,
// rewritten by the expression text (parsed afresh for every call).
std::string PrepareDestinationNumber(const std::string& phoneNumber, const std::string& expression);
