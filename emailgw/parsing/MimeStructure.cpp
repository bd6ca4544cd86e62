#include "emailgw/parsing/MimeStructure.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "emailgw/parsing/MailboxCount.h"
#include "platform/mail/MimeHeaderValues.h"

namespace emailgw {
namespace {

// The library's character classes.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsCtrl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}
bool IsTtoken(char c) {
  return c != '\0' && !IsCtrl(c) && !IsLwsp(c) && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Blanks, line ends and comments (nested, with quoted pairs); false, pos kept, when a comment
// is not closed.
bool SkipCfws(std::string_view text, size_t& pos) {
  size_t at = pos;
  const auto skipLwsp = [&] {
    while (at < text.size() && IsLwsp(text[at])) ++at;
  };
  skipLwsp();
  while (at < text.size() && text[at] == '(') {
    int depth = 1;
    for (++at; at < text.size() && depth > 0; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) {
        ++at;
      } else if (text[at] == '(') {
        ++depth;
      } else if (text[at] == ')') {
        --depth;
      }
    }
    if (depth != 0) return false;
    skipLwsp();
  }
  pos = at;
  return true;
}

std::string_view TrimLwsp(std::string_view text) {
  while (!text.empty() && IsLwsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLwsp(text.back())) text.remove_suffix(1);
  return text;
}

// A field as RFC 5322 writes it: a name of printable US-ASCII characters but ':' (3.6.8), blanks
// allowed before the ':' (the obsolete form of 4.5.8, which a reader must accept).
bool StrictFieldName(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && line[at] > 32 && line[at] < 127 && line[at] != ':') ++at;
  if (at == 0) return false;
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at < line.size() && line[at] == ':';
}

// Whether the header field's name says `name`: the line's text before its ':' without the
// blanks there.
bool FieldIs(std::string_view field, std::string_view name) { return EqualsNoCase(field, name); }

bool IsAddressField(std::string_view name) {
  for (const char* address :
       {"from", "sender", "reply-to", "to", "cc", "bcc", "resent-from", "resent-sender",
        "resent-reply-to", "resent-to", "resent-cc", "resent-bcc"}) {
    if (FieldIs(name, address)) return true;
  }
  return false;
}

bool IsMessageSubtype(std::string_view subtype) {
  return EqualsNoCase(subtype, "rfc822") || EqualsNoCase(subtype, "rfc2822") ||
         EqualsNoCase(subtype, "news") || EqualsNoCase(subtype, "global");
}

enum class Found { kNone, kEos, kImmediate, kImmediateEnd, kParent, kParentEnd };

class Reader {
 public:
  Reader(std::string_view raw, MimeVisitor& visitor, size_t maxDepth, MimeRules rules)
      : m_raw(raw), m_visitor(visitor), m_maxDepth(maxDepth), m_rules(rules) {}

  bool ReadMail(size_t start);

 private:
  struct Bound {
    std::string boundary;
    std::string key;  // the boundary without blanks or line ends at its end
  };
  struct Type {
    std::string_view type = "text";
    std::string_view subtype = "plain";
  };

  // The line at pos without its LF, and where the next one starts (npos: it had no LF).
  std::string_view LineAt(size_t pos, size_t& next) const {
    const size_t lf = m_raw.find('\n', pos);
    next = lf == std::string_view::npos ? std::string_view::npos : lf + 1;
    return m_raw.substr(pos, (lf == std::string_view::npos ? m_raw.size() : lf) - pos);
  }
  // Reads the header block at m_pos; m_pos moves to its content. False when the library reads
  // no block there (a field name cut by the end of the text, or the mail's first line no field).
  bool ReadHeaders(bool mailHeaders, MimeHeaderBlock& block);
  // The strict reading of a header block (RFC 5322 2.2, 3.5 and 4; RFC 2045).
  void ReadStrictHeaders(MimeHeaderBlock& block);
  void TakeField(std::string_view field, MimeHeaderBlock& block);
  Type TypeOf(const MimeHeaderBlock& block, bool inDigest) const;
  Found CheckBoundary(std::string_view line) const;
  bool Delimits(std::string_view line, const Bound& bound, bool close) const;
  // From m_pos to the next delimiter of a multipart around (m_pos at its line) or the end;
  // `end` is where the content ends.
  Found ScanContent(size_t& end);
  // The rest of the line at m_pos; false when it has no LF.
  bool SkipLine();
  void Push(std::string boundary);
  void Pop();

  Found Entity(const MimeHeaderBlock& block, const Type& type, size_t depth, size_t messages);
  Found Multipart(const MimeHeaderBlock& block, const Type& type, size_t depth, size_t messages);
  Found Subparts(const Type& parent, size_t depth, size_t messages);
  Found Leaf(const MimeHeaderBlock& block, const Type& type, size_t depth, size_t messages);
  Found Message(const MimeHeaderBlock& block, size_t depth, size_t messages);
  bool Report(const MimeObject& object) {
    if (!m_stopped && !m_visitor.OnObject(object)) m_stopped = true;
    return !m_stopped;
  }

  std::string_view m_raw;
  MimeVisitor& m_visitor;
  size_t m_maxDepth;
  MimeRules m_rules;
  size_t m_pos = 0;
  bool m_stopped = false;
  Found m_blockEnd = Found::kNone;  // the delimiter that ended the last header block read
  std::vector<Bound> m_bounds;      // the innermost last
  std::unordered_map<std::string, std::vector<size_t>> m_byKey;
};

void Reader::TakeField(std::string_view field, MimeHeaderBlock& block) {
  std::string_view name;
  if (!FieldNameOf(field, name)) return;
  const size_t at = field.find(':');
  const std::string_view value = field.substr(at + 1);
  ++block.fields;
  for (size_t i = 0; i < value.size(); ++i) {
    if (!IsLwsp(value[i]) && (i == 0 || IsLwsp(value[i - 1]))) ++block.words;
  }
  // The library takes the last of each; the strict reading the only one RFC 2045 allows, and a
  // second one that says something else leaves the block disputed.
  // Two that say the same (a parameter quoted in one, names in other cases) are one.
  const auto take = [&](std::string_view& kept, bool (*same)(std::string_view, std::string_view)) {
    if (m_rules == MimeRules::kLibrary || !kept.data()) {
      kept = value;
    } else if (TrimLwsp(kept) != TrimLwsp(value) && !same(kept, value)) {
      block.disputed = true;
    }
  };
  if (FieldIs(name, "content-type")) {
    take(block.contentType, platform::mail::SameContentType);
  } else if (FieldIs(name, "content-transfer-encoding")) {
    if (!block.firstTransferEncoding.data()) block.firstTransferEncoding = value;
    take(block.transferEncoding, platform::mail::SameTransferEncoding);
  } else if (FieldIs(name, "content-disposition")) {
    take(block.disposition, platform::mail::SameDisposition);
  } else if (IsAddressField(name)) {
    block.addresses += CountMailboxes(value);
    block.addressBytes += value.size();
  }
}

bool Reader::ReadHeaders(bool mailHeaders, MimeHeaderBlock& block) {
  // Nothing left: the library reads no block.
  if (m_pos >= m_raw.size()) return false;
  m_blockEnd = Found::kNone;
  if (m_rules == MimeRules::kStrict) {
    ReadStrictHeaders(block);
    block.contentStart = m_pos;
    if (!m_stopped && !m_visitor.OnHeaderBlock(block)) m_stopped = true;
    return true;
  }
  std::optional<size_t> fieldStart;  // the field being read, from its first line
  for (size_t pos = m_pos;;) {
    if (pos >= m_raw.size()) {
      // The text ends with the block: nothing follows it.
      if (fieldStart) TakeField(m_raw.substr(*fieldStart), block);
      m_pos = m_raw.size();
      break;
    }
    size_t next = 0;
    const std::string_view line = LineAt(pos, next);
    if (next != std::string_view::npos && (line.empty() || line == "\r")) {
      if (fieldStart) TakeField(m_raw.substr(*fieldStart, pos - *fieldStart), block);
      m_pos = next;
      break;
    }
    if (fieldStart && !line.empty() && IsBlank(line[0])) {
      // A fold: the field goes on.
    } else {
      if (fieldStart) TakeField(m_raw.substr(*fieldStart, pos - *fieldStart), block);
      fieldStart.reset();
      std::string_view name;
      const bool valid = FieldNameOf(line, name);
      // Without its LF a name without ':' is cut by the end of the text: the library reads no
      // block then, unless something in it already made it no field.
      if (!valid && next == std::string_view::npos && line.find(':') == std::string_view::npos &&
          FieldNameOf(std::string(line) + ":", name))
        return false;
      // A delimiter of a multipart around ends the block: after a field the content starts at
      // it (and is empty); a part's block without a field is no part.
      if (!valid) {
        const Found found = CheckBoundary(line);
        if (found != Found::kNone) {
          m_blockEnd = found;
          m_pos = pos;
          break;
        }
      }
      if (!valid && block.fields == 0) {
        // The library reads no mail whose first line is no field, an mbox "From " line apart.
        const bool fromLine = line.starts_with("From ") || line.starts_with(">From ");
        if (mailHeaders && !fromLine) return false;
      } else {
        // A line that is no field after the first field is read with the fields and dropped.
        fieldStart = pos;
      }
    }
    if (next == std::string_view::npos) {
      if (fieldStart) TakeField(m_raw.substr(*fieldStart), block);
      m_pos = m_raw.size();
      break;
    }
    pos = next;
  }
  block.contentStart = m_pos;
  if (!m_stopped && !m_visitor.OnHeaderBlock(block)) m_stopped = true;
  return true;
}

void Reader::ReadStrictHeaders(MimeHeaderBlock& block) {
  std::optional<size_t> fieldStart;
  const auto takeField = [&](size_t end) {
    if (fieldStart) TakeField(m_raw.substr(*fieldStart, end - *fieldStart), block);
    fieldStart.reset();
  };
  for (size_t pos = m_pos; pos < m_raw.size();) {
    // A line ends at LF, CR LF or a CR alone: RFC 5322 (2.2) has CR and LF only together, and
    // a reader that meets a CR alone ends the line there, as its writer meant (Python's email
    // package does). The library reads on past it ("Subject: s\rContent-Type: multipart/..."
    // is one field for it): the block is disputed.
    size_t end = m_raw.find_first_of("\r\n", pos);
    size_t next = std::string_view::npos;
    if (end == std::string_view::npos) {
      end = m_raw.size();
    } else if (m_raw[end] == '\r' && end + 1 < m_raw.size() && m_raw[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
      if (m_raw[end] == '\r') block.disputed = true;
    }
    const std::string_view line = m_raw.substr(pos, end - pos);
    // The empty line ends the block.
    if (next != std::string_view::npos && line.empty()) {
      takeField(pos);
      m_pos = next;
      return;
    }
    // A fold: a line that starts with a blank, also one of only blanks (obs-FWS, RFC 5322 4.2,
    // which a reader accepts).
    const bool fold = fieldStart && !line.empty() && IsBlank(line[0]);
    if (!fold) {
      takeField(pos);
      if (!StrictFieldName(line)) {
        // A delimiter ends the block as the library reads it; any other line is neither a
        // field nor the empty line: the block ends before it, where the library reads on.
        m_blockEnd = CheckBoundary(line);
        if (m_blockEnd == Found::kNone) block.disputed = true;
        m_pos = pos;
        return;
      }
      fieldStart = pos;
    }
    if (next == std::string_view::npos) break;
    pos = next;
  }
  takeField(m_raw.size());
  m_pos = m_raw.size();
}

// "multipart/" (blanks and comments around its parts) with nothing after the '/'.
bool IsMultipartWithoutSubtype(std::string_view value) {
  size_t pos = 0;
  if (!SkipCfws(value, pos)) pos = 0;
  const size_t typeStart = pos;
  while (pos < value.size() && IsTtoken(value[pos])) ++pos;
  if (!EqualsNoCase(value.substr(typeStart, pos - typeStart), "multipart")) return false;
  (void)SkipCfws(value, pos);
  if (pos >= value.size() || value[pos] != '/') return false;
  ++pos;
  (void)SkipCfws(value, pos);
  return pos == value.size() || !IsTtoken(value[pos]);
}

bool ReadMediaTypeOf(std::string_view value, std::string_view& type, std::string_view& subtype) {
  size_t pos = 0;
  if (!SkipCfws(value, pos)) pos = 0;
  const size_t typeStart = pos;
  while (pos < value.size() && IsTtoken(value[pos])) ++pos;
  const size_t typeEnd = pos;
  (void)SkipCfws(value, pos);
  if (pos >= value.size() || value[pos] != '/') return false;
  ++pos;
  (void)SkipCfws(value, pos);
  const size_t subtypeStart = pos;
  while (pos < value.size() && IsTtoken(value[pos])) ++pos;
  if (pos == subtypeStart) return false;
  type = value.substr(typeStart, typeEnd - typeStart);
  subtype = value.substr(subtypeStart, pos - subtypeStart);
  return true;
}

Reader::Type Reader::TypeOf(const MimeHeaderBlock& block, bool inDigest) const {
  Type type;
  if (inDigest) type = {"message", "rfc822"};
  if (block.contentType.data()) {
    // The library reads the value as a C string.
    std::string_view value = block.contentType.substr(0, block.contentType.find('\0'));
    std::string_view name;
    std::string_view subtype;
    if (ReadMediaTypeOf(value, name, subtype)) {
      type = {name, subtype};
    } else if (m_rules == MimeRules::kStrict && IsMultipartWithoutSubtype(value)) {
      // "multipart/" and a boundary: its sender wrote a multipart, and Python's email package
      // reads its parts (the library finds no text in it, RFC 2045 5.2 would read it as text).
      type = {"multipart", ""};
    }
  }
  return type;
}

bool Reader::Delimits(std::string_view line, const Bound& bound, bool close) const {
  if (!line.starts_with("--") || line.substr(2).compare(0, bound.boundary.size(), bound.boundary))
    return false;
  std::string_view rest = line.substr(2 + bound.boundary.size());
  if (close) {
    if (!rest.starts_with("--")) return false;
    rest.remove_prefix(2);
  }
  return std::all_of(rest.begin(), rest.end(), IsLwsp);
}

Found Reader::CheckBoundary(std::string_view line) const {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("--") || m_bounds.empty()) return Found::kNone;
  std::string_view trimmed = line;
  while (!trimmed.empty() && IsLwsp(trimmed.back())) trimmed.remove_suffix(1);
  // The levels whose boundary the line may name, as a delimiter or as a close; the innermost
  // one that it does name wins, a close before a delimiter.
  std::optional<size_t> best;
  bool bestClose = false;
  const auto consider = [&](std::string_view key, bool close) {
    std::string_view k = key;
    while (!k.empty() && IsLwsp(k.back())) k.remove_suffix(1);
    const auto found = m_byKey.find(std::string(k));
    if (found == m_byKey.end()) return;
    for (auto level = found->second.rbegin(); level != found->second.rend(); ++level) {
      if (best && *level < *best) break;
      if (!Delimits(line, m_bounds[*level], close)) continue;
      if (!best || *level > *best) {
        best = *level;
        bestClose = close;
      }
      break;
    }
  };
  if (trimmed.size() >= 4 && trimmed.ends_with("--"))
    consider(trimmed.substr(2, trimmed.size() - 4), true);
  consider(trimmed.substr(2), false);
  if (!best) return Found::kNone;
  const bool immediate = *best + 1 == m_bounds.size();
  if (bestClose) return immediate ? Found::kImmediateEnd : Found::kParentEnd;
  return immediate ? Found::kImmediate : Found::kParent;
}

Found Reader::ScanContent(size_t& end) {
  const size_t begin = m_pos;
  for (size_t pos = m_pos; pos < m_raw.size();) {
    size_t next = 0;
    const std::string_view line = LineAt(pos, next);
    const Found found = CheckBoundary(line);
    if (found != Found::kNone) {
      m_pos = pos;
      end = pos;
      // The line end before the delimiter belongs to it: the library takes away one byte, or
      // two when the delimiter line ends in CR LF, as far as the content reaches; the strict
      // reading the line end that stands there (RFC 2046 5.1.1).
      if (end > begin && m_rules == MimeRules::kStrict) {
        end -= end - begin >= 2 && m_raw.compare(end - 2, 2, "\r\n") == 0 ? 2 : 1;
      } else if (end > begin) {
        const bool crlf = !line.empty() && line.back() == '\r';
        if (!crlf) {
          --end;
        } else if (end - begin >= 2) {
          end -= 2;
        }
      }
      return found;
    }
    if (next == std::string_view::npos) break;
    pos = next;
  }
  m_pos = m_raw.size();
  end = m_raw.size();
  return Found::kEos;
}

bool Reader::SkipLine() {
  const size_t lf = m_raw.find('\n', m_pos);
  if (lf == std::string_view::npos) {
    m_pos = m_raw.size();
    return false;
  }
  m_pos = lf + 1;
  return true;
}

void Reader::Push(std::string boundary) {
  std::string key = boundary;
  while (!key.empty() && IsLwsp(key.back())) key.pop_back();
  m_byKey[key].push_back(m_bounds.size());
  m_bounds.push_back({std::move(boundary), std::move(key)});
}

void Reader::Pop() {
  auto found = m_byKey.find(m_bounds.back().key);
  found->second.pop_back();
  if (found->second.empty()) m_byKey.erase(found);
  m_bounds.pop_back();
}

Found Reader::Entity(const MimeHeaderBlock& block, const Type& type, size_t depth,
                     size_t messages) {
  if (EqualsNoCase(type.type, "multipart")) return Multipart(block, type, depth, messages);
  return Leaf(block, type, depth, messages);
}

Found Reader::Multipart(const MimeHeaderBlock& block, const Type& type, size_t depth,
                        size_t messages) {
  const size_t level = depth + 1;
  std::optional<std::string> boundary;
  if (level <= m_maxDepth && !type.subtype.empty()) {
    boundary = platform::mail::BoundaryParameter(block.contentType);
  } else if (level <= m_maxDepth) {
    // "multipart/" (the strict reading): the library reads no parameter of a type it cannot
    // read, so its parameters are read after a type it can.
    const size_t semicolon = block.contentType.find(';');
    if (semicolon != std::string_view::npos)
      boundary = platform::mail::BoundaryParameter(
          "application/octet-stream" + std::string(block.contentType.substr(semicolon)));
  }
  MimeObject multipart{
      MimeObject::Kind::kMultipart, type.type, type.subtype, level, messages, &block};
  if (boundary) multipart.boundary = *boundary;
  if (!Report(multipart)) return Found::kEos;
  size_t end = 0;
  if (!boundary) {
    // Without one (or too deep) it has no parts: all it holds is its prologue.
    return ScanContent(end);
  }
  Push(std::move(*boundary));
  Found found = ScanContent(end);
  if (found == Found::kImmediate) found = Subparts(type, level, messages);
  if (found == Found::kImmediateEnd) {
    (void)SkipLine();
    Pop();
    return ScanContent(end);  // the epilogue
  }
  Pop();
  // A delimiter of a multipart around ended this one: it may be the next one's.
  if (found == Found::kParentEnd || found == Found::kParent) {
    size_t next = 0;
    const std::string_view line = LineAt(m_pos, next);
    const bool close = found == Found::kParentEnd;
    if (!m_bounds.empty() && Delimits(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line,
                                      m_bounds.back(), close))
      found = close ? Found::kImmediateEnd : Found::kImmediate;
  }
  return found;
}

Found Reader::Subparts(const Type& parent, size_t depth, size_t messages) {
  const bool digest =
      EqualsNoCase(parent.type, "multipart") && EqualsNoCase(parent.subtype, "digest");
  Found found = Found::kEos;
  do {
    if (!SkipLine()) return Found::kEos;
    MimeHeaderBlock block;
    if (!ReadHeaders(false, block) || m_stopped) return Found::kEos;
    // A delimiter ended a block without a field: the library builds no part, and the delimiter
    // is the next part's (or ends the multipart).
    if (block.fields == 0 && m_blockEnd != Found::kNone) {
      found = m_blockEnd;
      continue;
    }
    found = Entity(block, TypeOf(block, digest), depth, messages);
    if (m_stopped) return Found::kEos;
  } while (found == Found::kImmediate);
  return found;
}

Found Reader::Leaf(const MimeHeaderBlock& block, const Type& type, size_t depth, size_t messages) {
  if (EqualsNoCase(type.type, "message") && IsMessageSubtype(type.subtype) &&
      depth + 1 <= m_maxDepth) {
    const platform::mail::TransferEncoding encoding =
        block.firstTransferEncoding.data()
            ? platform::mail::ReadRawTransferEncoding(block.firstTransferEncoding)
            : platform::mail::TransferEncoding::kIdentity;
    // An encoded message is not entered: the library keeps it as data.
    if (encoding == platform::mail::TransferEncoding::kIdentity ||
        encoding == platform::mail::TransferEncoding::kUnknown)
      return Message(block, depth + 1, messages + 1);
  }
  MimeObject leaf{MimeObject::Kind::kLeaf, type.type, type.subtype, depth, messages, &block};
  leaf.begin = m_pos;
  const Found found = ScanContent(leaf.end);
  if (!Report(leaf)) return Found::kEos;
  return found;
}

Found Reader::Message(const MimeHeaderBlock& block, size_t depth, size_t messages) {
  if (!Report({MimeObject::Kind::kMessage, "message", "rfc822", depth, messages, &block}))
    return Found::kEos;
  if (!m_bounds.empty()) {
    // A delimiter right at its start leaves the message empty.
    size_t next = 0;
    const Found found = CheckBoundary(LineAt(m_pos, next));
    if (found == Found::kImmediate || found == Found::kImmediateEnd || found == Found::kParent ||
        (found == Found::kParentEnd && !m_raw.substr(m_pos).starts_with("From ")))
      return found;
  }
  MimeHeaderBlock own;
  if (!ReadHeaders(false, own) || m_stopped) return Found::kEos;
  return Entity(own, TypeOf(own, false), depth, messages);
}

bool Reader::ReadMail(size_t start) {
  m_pos = start;
  MimeHeaderBlock block;
  if (!ReadHeaders(true, block)) return false;
  if (!m_stopped) (void)Entity(block, TypeOf(block, false), 0, 0);
  return true;
}

class Measure : public MimeVisitor {
 public:
  explicit Measure(size_t depthLimit) : m_limit(depthLimit) {}
  bool OnHeaderBlock(const MimeHeaderBlock& block) override {
    shape.fields += block.fields;
    shape.addresses += block.addresses;
    shape.addressBytes += block.addressBytes;
    shape.words += block.words;
    return true;
  }
  bool OnObject(const MimeObject& object) override {
    ++shape.objects;
    shape.depth = std::max(shape.depth, object.depth);
    return shape.depth <= m_limit;
  }
  MimeShape shape;

 private:
  size_t m_limit;
};

}  // namespace

bool ReadMimeStructure(std::string_view raw, MimeVisitor& visitor, size_t maxDepth, size_t start,
                       MimeRules rules) {
  return Reader(raw, visitor, maxDepth, rules).ReadMail(start);
}

MimeShape MeasureMime(std::string_view raw, size_t depthLimit, MimeRules rules) {
  Measure measure(depthLimit);
  // Read one level deeper than the limit, so that a mail beyond it says so.
  measure.shape.readable = ReadMimeStructure(raw, measure, depthLimit + 1, 0, rules);
  if (!measure.shape.readable) return {};
  return measure.shape;
}

bool ReadMediaType(std::string_view value, std::string_view& type, std::string_view& subtype) {
  return ReadMediaTypeOf(value.substr(0, value.find('\0')), type, subtype);
}

bool FieldNameOf(std::string_view line, std::string_view& name) {
  bool blank = false;
  size_t at = 0;
  for (; at < line.size() && line[at] != ':'; ++at) {
    if (IsBlank(line[at])) {
      blank = true;
    } else if (blank || IsCtrl(line[at])) {
      return false;
    }
  }
  if (at == line.size() || at == 0) return false;
  name = line.substr(0, at);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  return true;
}

}  // namespace emailgw
