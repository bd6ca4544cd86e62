#include "platform/text/Utf8.h"

namespace platform::text {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string wide;
  Utf8ToUtf16Into(text, wide);
  return wide;
}

std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text.data(), text.size()); }

}  // namespace platform::text
