#pragma once
// Whether bytes are UTF-8 (platform/mail/CharsetText.h reads a text of any charset).
// Pure; any thread.

#include <string_view>

namespace platform::mail {

bool IsUtf8(std::string_view text);

}  // namespace platform::mail
