#pragma once
// The structure of a mail as the mail library reads it, found in one pass over the raw text
// without building it: the gateway's own parser reads the texts of a mail by it, and the
// extractor measures by it what the library would build before letting the library read a mail.
// Its rules are the library's:
// - A header block ends at an empty line (LF or CR LF alone) and only there. A field is a name
//   without blanks or control characters inside, blanks or tabs allowed before its ':'; a line
//   that starts with a blank or a tab continues the field before it; any other line is no
//   field and is passed over. A mail whose first line is no field (nor a "From " line) is none
//   the library reads; a part's header block may start with lines that are no field. A
//   delimiter of a multipart around (below) ends a header block: the content starts at it,
//   except that a part's block without a field is then no part at all.
// - The last Content-Type of a block gives the type: its type and subtype as tokens around
//   '/', comments and folds around them; none, or one that cannot be read, is text/plain
//   (message/rfc822 for the parts of a multipart/digest). Names compare in any case. (The
//   library itself reads one that cannot be read as application/octet-stream and finds no text
//   there; the own parser then reads it as RFC 2045 5.2 says.)
// - A multipart (multipart/ with any subtype) is entered when its type has a boundary parameter,
//   read by the library itself (platform/mail/MimeHeaderValues.h); without one it is a part
//   without parts. A line is a delimiter of a multipart around it when it is "--", the boundary
//   (exactly, case and all) and nothing after it but blanks, tabs and line ends, or the same
//   with "--" after the boundary for its close; the innermost multipart wins. The line end
//   before a delimiter belongs to it.
// - An attached message (message/rfc822, rfc2822, news or global) is entered unless its part is
//   base64, quoted-printable or uuencode; a delimiter right at its start leaves it empty.
// Multiparts and attached messages nest to `maxDepth` levels; a deeper multipart is a part
// without parts and a deeper message a part that is not entered, as the library does at its
// own limit. The reading keeps no more than the levels it is in. Pure; never fails.

#include <cstddef>
#include <string_view>

namespace emailgw {

// How a header block is read. kLibrary: as the mail library reads it (above). kStrict: as RFC
// 5322 (2.2, 3.5; the obsolete forms of 4 that a reader must accept) and RFC 2045 write it: a
// field is a name of printable US-ASCII but ':' (blanks allowed before the ':'), folded over
// lines that start with a blank or a tab (a line of only blanks after a field too: obs-FWS);
// the block ends at the first empty line, and at a delimiter as the library reads it. A line that
// is none of these (a CR alone or inside a line, no field, blanks before any field) is ill-formed: the block ends
// before it, the content starts at it, and the block is disputed. Of Content-Type,
// Content-Transfer-Encoding and Content-Disposition the first stands (RFC 2045 allows one); a
// later one that says otherwise (not only in quoting or the case of names) leaves the block
// disputed.
// Everything else (the content, delimiters, defaults, attached messages) is read alike.
enum class MimeRules { kLibrary, kStrict };

struct MimeHeaderBlock {
  // The values as they stand after the ':' (folds and line end included); data() is null for
  // a field the block does not have.
  std::string_view contentType;            // the last one (kStrict: the first)
  std::string_view transferEncoding;       // the last one (kStrict: the first)
  std::string_view firstTransferEncoding;  // the first one (the library decides by it whether
                                           // an attached message is entered)
  std::string_view disposition;            // the last one (kStrict: the first)
  bool disputed = false;    // kStrict: the library may read the block otherwise (see MimeRules)
  size_t fields = 0;        // fields the library would keep
  size_t addresses = 0;     // mailboxes of the address fields
  size_t addressBytes = 0;  // the length of the address fields' values
  size_t words = 0;         // runs of text between blanks in the values
  size_t contentStart = 0;  // after the empty line, or the end of the text
};

struct MimeObject {
  enum class Kind { kMultipart, kMessage, kLeaf };
  Kind kind = Kind::kLeaf;
  std::string_view type;  // as written: compare in any case
  std::string_view subtype;
  size_t depth = 0;                          // multiparts and messages around it, itself included
  size_t messages = 0;                       // attached messages around it, itself included
  const MimeHeaderBlock* headers = nullptr;  // the block that typed it
  std::string_view boundary = {};            // a multipart's, during the call (data() null: none)
  size_t begin = 0;                          // a leaf's content in the raw text
  size_t end = 0;
};

class MimeVisitor {
 public:
  virtual ~MimeVisitor() = default;
  // Every header block read (the mail's, a part's, an attached message's). False ends the
  // reading.
  virtual bool OnHeaderBlock(const MimeHeaderBlock&) { return true; }
  // Every object the library would build, in the order of the text. False ends the reading.
  virtual bool OnObject(const MimeObject&) { return true; }
};

// Reads the mail that starts at `start`. False when the library would read no mail from it
// (its first line is no field; the strict reading reads one from any start).
bool ReadMimeStructure(std::string_view raw, MimeVisitor& visitor, size_t maxDepth,
                       size_t start = 0, MimeRules rules = MimeRules::kLibrary);

// What the library would build of a mail: none when it reads no mail from it.
struct MimeShape {
  bool readable = false;
  size_t depth = 0;      // the deepest nesting of multiparts and attached messages
  size_t fields = 0;     // header fields of every block
  size_t objects = 0;    // parts, multiparts and attached messages
  size_t addresses = 0;  // mailboxes of the address fields (MailboxCount.h)
  size_t addressBytes = 0;  // the length of the address fields' values
  size_t words = 0;      // words of the header values (the library decodes a field word by word)
};
// The reading stops once the depth is above `depthLimit` (the depth then says so).
MimeShape MeasureMime(std::string_view raw, size_t depthLimit,
                      MimeRules rules = MimeRules::kLibrary);

// The library's type of a Content-Type value: false when it cannot read one.
bool ReadMediaType(std::string_view value, std::string_view& type, std::string_view& subtype);

// The name of the header field that a line (without its line end) starts, as the library reads
// it: the text before the ':' without the blanks or tabs there. False when the line starts no
// field: no ':', nothing before it, a blank inside the name, a control character in it.
bool FieldNameOf(std::string_view line, std::string_view& name);

}  // namespace emailgw
