#pragma once
// 8-bit text whose charset is not declared, read as mail programs write it: UTF-8 when it is,
// else Windows-1252 (the common case), never replacement characters.
// Pure; any thread.

#include <string>
#include <string_view>

namespace platform::mail {

bool IsUtf8(std::string_view text);
// UTF-8 of a Windows-1252 text (its five unassigned codes kept as the C1 controls).
std::string FromWindows1252(std::string_view text);
// The text as UTF-8: unchanged when it is UTF-8, else read as Windows-1252.
void ReadUndeclaredText(std::string& text);

}  // namespace platform::mail
