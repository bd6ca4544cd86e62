#pragma once
// The one-line format test clients in processes of their own use: a call's fields separated by
// '|' on the command line, and an outcome printed as fields with backslash, line feed and '|'
// escaped as \\, \n and \p so that one outcome stays one '|'-separated line.

#include <string>
#include <vector>

namespace tools::testbus {

inline std::vector<std::string> SplitCallFields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

inline std::string EscapeCallField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '|')
      out += "\\p";
    else
      out += c;
  }
  return out;
}

inline std::string UnescapeCallField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'p' ? '|' : next;
  }
  return out;
}

}  // namespace tools::testbus
