/*
 * Converts between registry trees and their text form in both directions. Import trims each line
 * and feeds it to a Parser, which remembers the current key section and appends Change records;
 * nothing is written to the store here. Export walks an open key recursively and builds its lines
 * with SectionLine and ValueLine. Quote and Unquote must stay inverses of each other, or an
 * exported tree would not import unchanged.
 */
#include "platform/registry/RegText.h"

#include <cstdio>

#include "platform/registry/KeyNames.h"

namespace platform::registry {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be mistaken for control
    // characters below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Room for the backslash, the x, two digits and the terminating NUL; byte 1 becomes
          // \x01.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the quoted text that starts at line[*pos]; *pos ends past the closing quote.
bool Unquote(const std::string& line, size_t* pos, std::string* out, std::string* what) {
  out->clear();
  // Steps over the opening quote, which the caller has already seen at *pos. On failure *pos keeps
  // its old value.
  size_t i = *pos + 1;
  while (i < line.size()) {
    const char c = line[i++];
    if (c == '"') {
      *pos = i;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash at the very end has nothing to escape, so the text counts as unclosed.
    if (i >= line.size()) break;
    const char e = line[i++];
    switch (e) {
      case '\\':
        *out += '\\';
        break;
      case '"':
        *out += '"';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'x': {
        // Both digits must lie within the line, and the second is read only if the first is valid.
        // For \x41 the result is 4 * 16 + 1 = 65, 'A'.
        const int hi = i + 1 < line.size() ? HexDigit(line[i]) : -1;
        const int lo = hi >= 0 ? HexDigit(line[i + 1]) : -1;
        if (lo < 0) {
          *what = "\\x must be followed by two hexadecimal digits";
          return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        *what = std::string("unknown escape \\") + e;
        return false;
    }
  }
  *what = "missing closing quote";
  return false;
}

std::string Trim(const std::string& s) {
  // Including the carriage return here lets files with CRLF line ends parse like those with LF.
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// One line of the text; false with what set when it is malformed.
class Parser {
 public:
  explicit Parser(std::vector<Change>* out) : m_out(out) {}

  bool Line(const std::string& line, std::string* what) {
    // Handling the empty line first makes the later reads of line[0] and line.back() valid.
    if (line.empty() || line[0] == ';' || line[0] == '#') return true;
    if (!ValidText(line)) return (*what = "not UTF-8 text", false);
    if (line[0] == '[') return Section(line, what);
    // No section is current at the start of the text or after a section that deletes a key.
    if (m_root == nullptr) return (*what = "a value line must follow a key section", false);
    return Value(line, what);
  }

 private:
  bool Section(const std::string& line, std::string* what) {
    if (line.back() != ']') return (*what = "a key section must end with ]", false);
    // The line starts with [ and ends with ], so it has at least two characters and the length
    // cannot wrap.
    std::string inner = line.substr(1, line.size() - 2);
    const bool remove = !inner.empty() && inner[0] == '-';
    if (remove) inner.erase(0, 1);
    const size_t slash = inner.find('\\');
    const std::string rootName = inner.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : inner.substr(slash + 1);
    const HKEY root = RootKeyFromName(rootName);
    if (root == nullptr) return (*what = "unknown root key \"" + rootName + "\"", false);
    // SplitPath accepts the empty path, so "HKLM\" needs its own test: a backslash with nothing
    // after it is refused, while plain "HKLM" names the root.
    if (!SplitPath(path) || (slash != std::string::npos && path.empty())) {
      return (*what = "malformed key path \"" + path + "\"", false);
    }
    if (remove) {
      if (path.empty()) return (*what = "a root key cannot be deleted", false);
      m_out->push_back({Change::Kind::DeleteKey, root, path, {}, {}});
      // Forgetting the section makes a value line below a deleted key an error instead of
      // attaching it to an earlier key.
      m_root = nullptr;
    } else {
      m_out->push_back({Change::Kind::CreateKey, root, path, {}, {}});
      m_root = root;
      m_path = path;
    }
    return true;
  }

  bool Value(const std::string& line, std::string* what) {
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!Unquote(line, &pos, &name, what)) return false;
    } else {
      return (*what = "expected a quoted value name or @", false);
    }
    // Fold serves only as a check of encoding and length; the name is recorded as written. The
    // line's own UTF-8 check is not enough, since \xHH escapes can produce other bytes.
    if (!Fold(name, kMaxValueNameChars)) return (*what = "malformed value name", false);
    if (pos >= line.size() || line[pos] != '=') return (*what = "expected = after the name", false);
    ++pos;
    // The whole rest of the line must be "-", so "- x" falls through to the error below.
    if (line.compare(pos, std::string::npos, "-") == 0) {
      m_out->push_back({Change::Kind::DeleteValue, m_root, m_path, name, {}});
      return true;
    }
    if (pos >= line.size() || line[pos] != '"') {
      return (*what = "expected quoted data or - after =", false);
    }
    std::string data;
    if (!Unquote(line, &pos, &data, what)) return false;
    if (pos != line.size()) return (*what = "unexpected text after the data", false);
    // Checked again after decoding: \x00 is plain ASCII in the line but a NUL in the data.
    if (!ValidText(data)) return (*what = "the data holds a NUL or is not UTF-8", false);
    m_out->push_back({Change::Kind::SetValue, m_root, m_path, name, data});
    return true;
  }

  std::vector<Change>* m_out;
  HKEY m_root = nullptr;
  std::string m_path;
};

DWORD ExportKey(HKEY key, HKEY root, const std::string& path, std::string* text) {
  *text += SectionLine(root, path) + "\n";
  std::string name, data;
  DWORD r;
  for (DWORD i = 0; (r = EnumValue(key, i, &name, &data)) == ERROR_SUCCESS; ++i) {
    *text += ValueLine(name, data) + "\n";
  }
  // Running out of items is the normal end of the loop; another code is a real failure and ends
  // the export.
  if (r != ERROR_NO_MORE_ITEMS) return r;
  // The names are gathered before descending, so the index loop is finished before the recursion
  // starts.
  std::vector<std::string> subKeys;
  for (DWORD i = 0; (r = EnumKey(key, i, &name)) == ERROR_SUCCESS; ++i) subKeys.push_back(name);
  if (r != ERROR_NO_MORE_ITEMS) return r;
  for (const auto& sub : subKeys) {
    HKEY child = nullptr;
    if (r = OpenKey(key, sub, KEY_READ, &child); r != ERROR_SUCCESS) return r;
    *text += "\n";
    r = ExportKey(child, root, path.empty() ? sub : path + "\\" + sub, text);
    // Closed before the result is examined, so a failure deeper down leaves no handle open.
    CloseKey(child);
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool ParseRegText(const std::string& text, std::vector<Change>* changes, std::string* error) {
  // Changes gather here and reach the caller only after the last line has parsed, which leaves
  // *changes untouched on an error.
  std::vector<Change> out;
  Parser parser(&out);
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  for (int lineNo = 1; start < text.size(); ++lineNo) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string what;
    if (!parser.Line(Trim(text.substr(start, end - start)), &what)) {
      *error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    }
    // A final line feed puts start at the end of the text, so no extra empty line is parsed.
    start = end + 1;
  }
  *changes = std::move(out);
  return true;
}

DWORD ExportRegText(HKEY root, const std::string& path, std::string* text) {
  HKEY key = nullptr;
  if (DWORD r = OpenKey(root, path, KEY_READ, &key); r != ERROR_SUCCESS) return r;
  // Filled separately so that a failed walk leaves the caller's text as it was.
  std::string out;
  const DWORD r = ExportKey(key, root, path, &out);
  CloseKey(key);
  if (r == ERROR_SUCCESS) *text = std::move(out);
  return r;
}

std::string SectionLine(HKEY root, const std::string& path) {
  return "[" + RootKeyName(root) + (path.empty() ? "" : "\\" + path) + "]";
}

std::string ValueLine(const std::string& name, const std::string& data) {
  // The unquoted @ stands for the empty name, the key's default value.
  return (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(data);
}

}  // namespace platform::registry
