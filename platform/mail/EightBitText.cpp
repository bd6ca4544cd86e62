#include "platform/mail/EightBitText.h"

#include "platform/text/Utf8.h"

namespace platform::mail {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!platform::text::NextCodePoint(text, i)) return false;
  }
  return true;
}

}  // namespace platform::mail
