// Feeds arbitrary text to the gateway's own mail parser, its two decoders, the readings of a
// mail's structure (the library's and the strict one, and the check of a text against both) and
// the count of an address field's mailboxes. The parser never fails, so anything but a return (a crash, a read outside
// the text) is a fault; the body's start must lie inside the text. The structure read must be
// the mail library's: where the library reads the text as a mail (and it is small and shallow
// enough to ask it), the depth and the count of parts must be its own.
// The library reads a mail in blocks of 4 KiB, and a delimiter line that a block's edge cuts
// inside a header block is not seen as one: where the library's reading changes when the mail's
// header block is padded by a field (everything then lies elsewhere), ours must be one of its
// readings, and never shallower. The count of mailboxes, the text read as an address field, must
// be the library's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "emailgw/parsing/InternalMailParser.h"
#include "emailgw/parsing/MailboxCount.h"
#include "emailgw/parsing/MimeReadings.h"
#include "emailgw/parsing/MimeStructure.h"
#include "platform/mail/MailParser.h"
#include "platform/mail/testing/LibraryTree.h"

namespace {

using platform::mail::testing::LibraryTree;

bool Same(const emailgw::MimeShape& shape, const std::optional<LibraryTree>& library) {
  if (shape.readable != library.has_value()) return false;
  return !library || (library->depth == shape.depth && library->objects == shape.objects);
}

// The library's readings of the same mail with its blocks falling elsewhere: a field of some
// length before its first one.
bool AReadingOfTheLibrary(std::string_view text, const emailgw::MimeShape& shape) {
  std::string_view name;
  if (!emailgw::FieldNameOf(text.substr(0, text.find('\n')), name)) return false;
  for (size_t pad : {1, 2, 3, 5, 8, 13}) {
    const std::string padded = "X-Pad: " + std::string(pad, 'p') + "\n" + std::string(text);
    if (Same(shape, platform::mail::testing::ReadLibraryTree(padded))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const emailgw::InternalParseResult result = emailgw::ParseMailInternally(text);
  if (result.bodyStart && *result.bodyStart > text.size()) abort();
  const emailgw::MimeShape shape = emailgw::MeasureMime(text, 100);
  if (shape.depth > 101) abort();
  if (size < 65536 && shape.depth <= 20) {
    const auto library = platform::mail::testing::ReadLibraryTree(text);
    if (!Same(shape, library)) {
      if (!library || !shape.readable || shape.depth < library->depth) abort();
      if (!AReadingOfTheLibrary(text, shape)) abort();
    }
  }
  if (size < 65536 &&
      emailgw::CountMailboxes(text) != platform::mail::ParseAddressList(text).size())
    abort();
  (void)emailgw::MeasureMime(text, 100, emailgw::MimeRules::kStrict);
  (void)emailgw::CheckMailText(text, result.textBody);
  (void)emailgw::QuotedPrintableDecode(text);
  (void)emailgw::Base64Decode(text);
  return 0;
}
