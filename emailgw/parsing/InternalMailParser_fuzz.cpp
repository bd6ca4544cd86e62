// Feeds arbitrary text to the gateway's own mail parser, its two decoders and the reading of a
// mail's structure. The parser never fails, so anything but a return (a crash, a read outside
// the text) is a fault; the body's start must lie inside the text. The structure read must be
// the mail library's: where the library reads the text as a mail (and it is small and shallow
// enough to ask it), the depth and the count of parts must be its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "emailgw/parsing/InternalMailParser.h"
#include "emailgw/parsing/MimeStructure.h"
#include "platform/mail/testing/LibraryTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const emailgw::InternalParseResult result = emailgw::ParseMailInternally(text);
  if (result.bodyStart && *result.bodyStart > text.size()) abort();
  const emailgw::MimeShape shape = emailgw::MeasureMime(text, 100);
  if (shape.depth > 101) abort();
  if (size < 65536 && shape.depth <= 20) {
    const auto library = platform::mail::testing::ReadLibraryTree(text);
    if (shape.readable != library.has_value()) abort();
    if (library && (library->depth != shape.depth || library->objects != shape.objects)) abort();
  }
  (void)emailgw::QuotedPrintableDecode(text);
  (void)emailgw::Base64Decode(text);
  return 0;
}
