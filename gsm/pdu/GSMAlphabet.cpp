/*
 * Converts between UTF-8 text and unpacked GSM 7-bit codes, one code per byte. Text is decoded to
 * code points and looked up in a reverse table derived from the default and extension tables;
 * codes go back through a table of ready UTF-8 bytes, with the extension table searched after an
 * escape. Neither direction reports errors: unknown characters become '?' and codes outside 7 bits
 * the replacement character. An extension character takes two codes, so message length must be
 * counted on the converted result.
 */
#include "gsm/pdu/GSMAlphabet.h"

#include <array>
#include <cstdint>

#include "platform/text/Utf8.h"

namespace {

// The default alphabet, indexed by GSM code. 0x1B (escape) has no character of its own.
constexpr std::array<char32_t, 128> kDefaultTable = {
    U'@',      U'\u00A3', U'$',      U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00C7', U'\n',     U'\u00D8', U'\u00F8', U'\r',     U'\u00C5', U'\u00E5',
    U'\u0394', U'_',      U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', 0,         U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ',      U'!',      U'"',      U'#',      U'\u00A4', U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00A1', U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

struct ExtensionEntry {
  char code;
  char32_t character;
};

// The extension table, reached through the escape code.
constexpr std::array<ExtensionEntry, 10> kExtensionTable = {{
    {0x0A, U'\f'},
    {0x14, U'^'},
    {0x28, U'{'},
    {0x29, U'}'},
    {0x2F, U'\\'},
    {0x3C, U'['},
    {0x3D, U'~'},
    {0x3E, U']'},
    {0x40, U'|'},
    {0x65, U'\u20AC'},
}};

// This value also has the kExtended bit set, so it must be tested for before that flag.
constexpr uint16_t kNone = 0xFFFF;
constexpr uint16_t kExtended = 0x100;  // flag: escape, then the low byte

// GSM code (or kExtended | extension code) for every code point below 0x400, built once.
struct ReverseTable {
  std::array<uint16_t, 0x400> codes{};
  constexpr ReverseTable() {
    for (auto& c : codes) c = kNone;
    for (size_t i = 0; i < kDefaultTable.size(); ++i) {
      // The escape slot holds 0 in the table; without this exception U+0000 would be sent as an
      // escape. The highest character there is U+03A9, which fits the array.
      if (i != 0x1B) codes[kDefaultTable[i]] = static_cast<uint16_t>(i);
    }
    for (const auto& e : kExtensionTable) {
      // Leaves out the euro sign, U+20AC, which TextToGSMAlphabet handles itself.
      if (e.character < codes.size()) codes[e.character] = kExtended | static_cast<uint8_t>(e.code);
    }
    // Devices show 0x09 as the small c with cedilla as often as the capital: take both.
    codes[U'\u00E7'] = 0x09;
  }
};
constexpr ReverseTable kReverse;

// The UTF-8 bytes of every default-table character, built once.
struct Utf8Char {
  // Not null-terminated; the length must go with it.
  char bytes[4];
  size_t length;
};
struct Utf8Table {
  std::array<Utf8Char, 128> chars{};
  Utf8Table() {
    for (size_t i = 0; i < chars.size(); ++i) {
      std::string s;
      platform::text::AppendUtf8(s, kDefaultTable[i]);
      chars[i].length = s.size();
      for (size_t k = 0; k < s.size(); ++k) chars[i].bytes[k] = s[k];
    }
  }
};
// Filled when static objects are initialised, so GSMAlphabetToText must not be called from static
// initialisers of other translation units.
const Utf8Table kUtf8;

}  // namespace

std::string TextToGSMAlphabet(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // This call moves i on; the loop has no other step.
    const char32_t c = platform::text::NextCodePointOrReplacement(text, i);
    uint16_t code = kNone;
    if (c < kReverse.codes.size()) {
      code = kReverse.codes[c];
    } else if (c == U'\u20AC') {
      code = kExtended | 0x65;  // the euro sign, the one entry above the table's range
    }
    if (code == kNone) {
      out.push_back('?');
    } else if (code & kExtended) {
      out.push_back(kGSMEscape);
      // The mask drops the flag: 0x165 for the euro sign gives 0x65, sent behind the escape.
      out.push_back(static_cast<char>(code & 0x7F));
    } else {
      out.push_back(static_cast<char>(code));
    }
  }
  return out;
}

std::string GSMAlphabetToText(std::string_view codes) {
  std::string out;
  out.reserve(codes.size() + codes.size() / 4);
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto code = static_cast<unsigned char>(codes[i]);
    // Such a byte is no septet and would index past the 128 entries.
    if (code >= 0x80) {
      platform::text::AppendUtf8(out, platform::text::kReplacementChar);
      continue;
    }
    if (code != static_cast<unsigned char>(kGSMEscape)) {
      const Utf8Char& u = kUtf8.chars[code];
      out.append(u.bytes, u.length);
      continue;
    }
    if (i + 1 >= codes.size()) break;  // a lone escape at the end shows nothing
    const auto next = static_cast<unsigned char>(codes[++i]);
    // A doubled escape uses up both codes and shows one space.
    if (next == static_cast<unsigned char>(kGSMEscape)) {
      out.push_back(' ');
      continue;
    }
    char32_t c = 0;
    for (const auto& e : kExtensionTable) {
      if (static_cast<unsigned char>(e.code) == next) {
        c = e.character;
        break;
      }
    }
    // An unlisted code behind an escape falls back to the default table: 1B 41 shows "A". Zero can
    // mean "not found" because no extension entry maps to it.
    if (c == 0) c = next < 0x80 ? kDefaultTable[next] : 0xFFFD;
    platform::text::AppendUtf8(out, c);
  }
  return out;
}
