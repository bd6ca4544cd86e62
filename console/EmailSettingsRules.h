#pragma once
// The checks of the e-mail settings that the console and the setup wizard share.

#include <string>

inline constexpr const char* kConsoleTitle = "Velumo Console";

// At least 3 characters and an '@'.
bool IsValidEmailAddress(const std::string& text);
// The text without any space character.
std::string RemoveBlanks(const std::string& text);
// A TCP port typed by the user: blanks around it, then digits only, 1 to 65535. Empty text and
// anything else (a sign, letters, a larger number) give false; out is then 0.
bool ReadPortText(const std::string& text, int& out);
