#pragma once
// Fills the tags of a template: "<Name>" gives the value of Name, "<Name:40>" at most its first
// 40 characters (a length of 0 gives nothing, a negative one the whole value, a length that is
// no number counts as 0). Names compare exactly. A '<' that starts no complete tag, and a tag
// whose name is not in the table, stay in the text as written. Values are inserted unchanged:
// a tag inside a value is never replaced. Pure; any thread.

#include <map>
#include <string>

class CStringTagReplacementEngine {
 public:
  using ValueTable = std::map<std::u16string, std::u16string>;

  CStringTagReplacementEngine() = default;
  virtual ~CStringTagReplacementEngine() = default;

  std::u16string ReplaceTags(const std::u16string& tmpl, const ValueTable& values) const;

 private:
  const char16_t m_opener = u'<';
  const char16_t m_closer = u'>';
  const char16_t m_lengthSeparator = u':';
};
