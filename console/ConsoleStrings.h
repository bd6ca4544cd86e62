#pragma once
// Small text helpers of the console's pages.

#include <cstdint>
#include <string>

// ToUpperInPlace: the gateway's own (ASCII letters; other UTF-8 bytes stay).
#include "emailgw/text/EmailGWStringUtils.h"

// The caption of the console's window and of its message boxes.
inline constexpr const char* kConsoleTitle = "Velumo Console";
// A status that the server (or the gateway) does not show this user: only the groups velumo
// and velumoadm may read it.
inline constexpr const char* kStatusRefusedText = "Access denied (group velumo)";

// Occurrences of c in text; counting stops when the count reaches limit (-1: no limit).
int CountChar(const std::string& text, char c, int limit);
// Exactly four dot-separated numbers 0-255 of digits only (empty pieces, as in "1..2.3.4", are
// dropped). On failure out is 0 and false comes back.
bool ParseDottedIPv4(const std::string& text, uint32_t& out);
// "a.b.c.d", a from the top byte.
void FormatDottedIPv4(std::string& out, uint32_t address);
