#pragma once
// Conversion between UTF-8 text and the GSM 7-bit default alphabet with its extension table.
// A GSM text holds one code (0x00-0x7F) per byte; an extension character takes two codes,
// the escape 0x1B and its code in the extension table.
//
// This platform's narrow text is UTF-8, so the table maps to Unicode: every character of the
// alphabet, the Greek capitals included, has its own code point. Pure functions, no state,
// safe on any thread; neither throws.

#include <string>
#include <string_view>

constexpr char kGSMEscape = 0x1B;

// Each character becomes its GSM code or codes. A character outside the alphabet becomes
// '?' (0x3F), and so does each byte of invalid UTF-8, so the result only holds codes 0x00-0x7F.
std::string TextToGSMAlphabet(std::string_view text);

// Each code becomes its character. An escape followed by a code that has no extension entry
// gives that code's main-table character; two escapes give a blank (the code reserved for a
// further extension table); an escape at the end gives nothing. Bytes above 0x7F, which no
// GSM text holds, become U+FFFD.
std::string GSMAlphabetToText(std::string_view codes);
