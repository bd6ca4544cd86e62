// Feeds arbitrary text to the gateway's own mail parser and its two decoders. The parser never
// fails, so anything but a return (a crash, a read outside the text) is a fault; the body's
// start must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "emailgw/parsing/InternalMailParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const emailgw::InternalParseResult result = emailgw::ParseMailInternally(text);
  if (result.bodyStart && *result.bodyStart > text.size()) abort();
  if (emailgw::MimeNestingDepth(text, 100) > 101) abort();
  (void)emailgw::QuotedPrintableDecode(text);
  (void)emailgw::Base64Decode(text);
  return 0;
}
