#include "emailgw/parsing/MimeReadings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "emailgw/parsing/InternalMailParser.h"
#include "emailgw/parsing/MimeStructure.h"
#include "platform/mail/MimeHeaderValues.h"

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

// Two values that say the same (a parameter quoted in one) are one.
bool SameValue(std::string_view a, std::string_view b,
               bool (*same)(std::string_view, std::string_view)) {
  if (!a.data() || !b.data()) return !a.data() && !b.data();
  return Trimmed(a) == Trimmed(b) || same(a, b);
}

bool SameSource(const TextSource& a, const TextSource& b) {
  if (a.bodyStart != b.bodyStart || a.found != b.found) return false;
  return !a.found ||
         (a.begin == b.begin && a.end == b.end &&
          SameValue(a.contentType, b.contentType, platform::mail::SameContentType) &&
          SameValue(a.transferEncoding, b.transferEncoding, platform::mail::SameTransferEncoding) &&
          SameValue(a.disposition, b.disposition, platform::mail::SameDisposition));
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

bool HasBoundaryName(std::string_view value) {
  for (size_t at = value.find_first_of("bB"); at != std::string_view::npos;
       at = value.find_first_of("bB", at + 1)) {
    if (value.size() - at >= 8 &&
        std::equal(value.begin() + at, value.begin() + at + 8, "boundary",
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

// FNV-1a, one character at a time: a line's prefixes are hashed as the line is read.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
uint64_t HashOn(uint64_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}

// The boundaries of the mail's multiparts (without blanks or line ends at their end), by length
// and hash: the mail is not copied.
class Boundaries : public MimeVisitor {
 public:
  bool OnObject(const MimeObject& object) override {
    if (object.kind == MimeObject::Kind::kMultipart) {
      if (object.boundary.data()) Add(object.boundary);
    } else if (object.kind == MimeObject::Kind::kLeaf && object.headers->contentType.data() &&
               HasBoundaryName(object.headers->contentType)) {
      // A part read as text whose type names a boundary ("multipart; boundary=b" has no
      // subtype, and the library reads no parameter of a type it cannot read): its sender meant
      // a multipart.
      const std::string_view type = object.headers->contentType;
      const size_t semicolon = type.find(';');
      if (const auto boundary = platform::mail::BoundaryParameter(
              semicolon == std::string_view::npos
                  ? std::string(type)
                  : "application/octet-stream" + std::string(type.substr(semicolon))))
        Add(*boundary);
    }
    return true;
  }

  void Add(std::string_view boundary) {
    while (!boundary.empty() && IsLwsp(boundary.back())) boundary.remove_suffix(1);
    if (boundary.empty()) {
      m_empty = true;
      return;
    }
    uint64_t hash = kFnvBasis;
    for (char c : boundary) hash = HashOn(hash, c);
    m_keys.insert({boundary.size(), hash});
    if (m_lengths.size() <= boundary.size()) m_lengths.resize(boundary.size() + 1);
    m_lengths[boundary.size()] = true;
  }

  // A line "--" and a boundary at its start, whatever follows (RFC 2046 5.1.1: the boundary
  // need not be the whole line); for an empty boundary, "--" or "----" and blanks.
  bool Delimits(std::string_view line) const {
    if (!line.starts_with("--")) return false;
    if (m_empty) {
      std::string_view rest = line.substr(2);
      while (!rest.empty() && IsLwsp(rest.back())) rest.remove_suffix(1);
      if (rest.empty() || rest == "--") return true;
    }
    uint64_t hash = kFnvBasis;
    const size_t longest = std::min(line.size() - 2, m_lengths.empty() ? 0 : m_lengths.size() - 1);
    for (size_t length = 1; length <= longest; ++length) {
      hash = HashOn(hash, line[1 + length]);
      if (m_lengths[length] && m_keys.contains({length, hash})) return true;
    }
    return false;
  }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<size_t, uint64_t>& key) const { return key.second; }
  };
  std::unordered_set<std::pair<size_t, uint64_t>, KeyHash> m_keys;
  std::vector<bool> m_lengths;
  bool m_empty = false;
};

}  // namespace

MailTextCheck CheckMailText(std::string_view raw, std::string_view text) {
  const size_t start = FirstFieldLine(raw);
  FindDispute dispute;
  (void)ReadMimeStructure(raw, dispute, kMaxNesting, start, MimeRules::kStrict);
  if (dispute.Found() && !SameSource(FindTextSource(raw, start, MimeRules::kLibrary),
                                     FindTextSource(raw, start, MimeRules::kStrict)))
    return MailTextCheck::kReadingsDiffer;
  return CheckDelimiters(raw, text);
}

MailTextCheck CheckDelimiters(std::string_view raw, std::string_view text) {
  if (text.find("--") == std::string_view::npos) return MailTextCheck::kSound;
  const size_t start = FirstFieldLine(raw);
  Boundaries boundaries;
  for (MimeRules rules : {MimeRules::kLibrary, MimeRules::kStrict})
    (void)ReadMimeStructure(raw, boundaries, kMaxNesting, start, rules);
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (boundaries.Delimits(text.substr(pos, end - pos))) return MailTextCheck::kHoldsStructure;
    pos = end + 1;
  }
  return MailTextCheck::kSound;
}

}  // namespace emailgw
