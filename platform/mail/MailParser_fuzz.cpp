// Feeds arbitrary text to the mail library's parse of a received mail and to the HTML-to-text
// conversion. A mail that cannot be read is refused (false); anything else (a crash, a read
// outside the text, a leak) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/mail/MailParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::mail::ParsedMail mail;
  (void)platform::mail::ParseMail(text, mail);
  (void)platform::mail::HtmlToText(text);
  return 0;
}
