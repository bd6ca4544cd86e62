#include "emailgw/parsing/MimeReadings.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "emailgw/parsing/InternalMailParser.h"
#include "emailgw/parsing/MimeStructure.h"

namespace emailgw {
namespace {

// As deep as the own parser searches.
constexpr size_t kMaxNesting = 1024;

bool IsLwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsLwsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLwsp(text.back())) text.remove_suffix(1);
  return text;
}

bool SameValue(std::string_view a, std::string_view b) {
  if (!a.data() || !b.data()) return !a.data() && !b.data();
  return Trimmed(a) == Trimmed(b);
}

bool SameSource(const TextSource& a, const TextSource& b) {
  if (a.bodyStart != b.bodyStart || a.found != b.found) return false;
  return !a.found ||
         (a.begin == b.begin && a.end == b.end && SameValue(a.contentType, b.contentType) &&
          SameValue(a.transferEncoding, b.transferEncoding) &&
          SameValue(a.disposition, b.disposition));
}

// Stops at the first header block the strict reading disputes.
class FindDispute : public MimeVisitor {
 public:
  bool OnHeaderBlock(const MimeHeaderBlock& block) override {
    m_found = m_found || block.disputed;
    return !m_found;
  }
  bool Found() const { return m_found; }

 private:
  bool m_found = false;
};

uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The boundaries a line of the text would delimit: a line "--x" names x, and a close "--x--"
// names x too. Hashes, sorted: the text is not copied.
std::vector<uint64_t> DelimiterKeys(std::string_view text) {
  std::vector<uint64_t> keys;
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("--")) continue;
    while (!line.empty() && IsLwsp(line.back())) line.remove_suffix(1);
    const std::string_view key = line.substr(2);
    keys.push_back(KeyHash(key));
    if (key.ends_with("--")) keys.push_back(KeyHash(key.substr(0, key.size() - 2)));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Stops at the first multipart whose boundary a line of the text delimits.
class FindDelimitedMultipart : public MimeVisitor {
 public:
  explicit FindDelimitedMultipart(const std::vector<uint64_t>& keys) : m_keys(keys) {}
  bool OnObject(const MimeObject& object) override {
    if (object.kind != MimeObject::Kind::kMultipart || !object.boundary.data()) return true;
    std::string_view boundary = object.boundary;
    while (!boundary.empty() && IsLwsp(boundary.back())) boundary.remove_suffix(1);
    m_found = std::binary_search(m_keys.begin(), m_keys.end(), KeyHash(boundary));
    return !m_found;
  }
  bool Found() const { return m_found; }

 private:
  const std::vector<uint64_t>& m_keys;
  bool m_found = false;
};

}  // namespace

MailTextCheck CheckMailText(std::string_view raw, std::string_view text) {
  const size_t start = FirstFieldLine(raw);
  FindDispute dispute;
  (void)ReadMimeStructure(raw, dispute, kMaxNesting, start, MimeRules::kStrict);
  if (dispute.Found() && !SameSource(FindTextSource(raw, start, MimeRules::kLibrary),
                                     FindTextSource(raw, start, MimeRules::kStrict)))
    return MailTextCheck::kReadingsDiffer;
  const std::vector<uint64_t> keys = DelimiterKeys(text);
  if (keys.empty()) return MailTextCheck::kSound;
  for (MimeRules rules : {MimeRules::kLibrary, MimeRules::kStrict}) {
    FindDelimitedMultipart delimited(keys);
    (void)ReadMimeStructure(raw, delimited, kMaxNesting, start, rules);
    if (delimited.Found()) return MailTextCheck::kHoldsStructure;
  }
  return MailTextCheck::kSound;
}

}  // namespace emailgw
