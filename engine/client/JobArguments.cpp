/*
 * Refuses a bad phone number or an overlong message by throwing, and returns without a word when
 * the argument is fit. The number is scanned once, character by character, counting digits on the
 * way. The check for stored numbers first limits the whole text and then runs the same scan.
 */
#include "engine/client/JobArguments.h"

#include <cstdio>

#include "foundation/errors/ErrorReporting.h"
#include "gsm/pdu/SubmitParts.h"

namespace engine {
namespace {

// A character as an error text may show it: the D-Bus reply must stay valid UTF-8, so a byte
// outside printable ASCII is shown in hex.
std::string ShownCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top bits are 10: the two bytes C3
// A9 count as one.
size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

void CheckPhoneNumber(const std::string& phoneNumber) {
  if (phoneNumber.empty()) ThrowCOMError(E_INVALIDARG, "Invalid phone number: it is empty");
  bool plusAllowed = true;  // only blanks so far
  size_t digits = 0;
  for (char c : phoneNumber) {
    if (c == ' ' || c == '\t') continue;
    const bool digit = c >= '0' && c <= '9';
    const bool separator = c == '-' || c == '.' || c == '(' || c == ')' || c == '/';
    if (!digit && !separator && !(c == '+' && plusAllowed)) {
      ThrowCOMError(E_INVALIDARG, "Invalid character " + ShownCharacter(c) +
                                      " in phone number: only digits, blanks, a leading + and "
                                      "the separators - . ( ) / are allowed");
    }
    digits += digit ? 1 : 0;
    // A digit, a separator or the plus itself ends the place for a plus: " +49" passes, while
    // "(+49" and "++49" are refused.
    plusAllowed = false;
  }
  if (digits == 0) ThrowCOMError(E_INVALIDARG, "Invalid phone number: it holds no digit");
  if (digits > kMaxPhoneNumberChars) {
    ThrowCOMError(E_INVALIDARG, "Invalid phone number: " + std::to_string(digits) +
                                    " digits, at most " + std::to_string(kMaxPhoneNumberChars));
  }
}

void CheckStoredPhoneNumber(const std::string& phoneNumber) {
  // Separators count here: 45 digits with 8 blanks are within the digit limit, but make 53
  // characters and are refused.
  if (const size_t chars = CountCharacters(phoneNumber); chars > kMaxPhoneNumberChars) {
    ThrowCOMError(E_INVALIDARG, "Invalid phone number: " + std::to_string(chars) +
                                    " characters, at most " + std::to_string(kMaxPhoneNumberChars));
  }
  CheckPhoneNumber(phoneNumber);
}

void CheckMessageLength(size_t bytes) {
  if (bytes > kMaxPayloadLength) {
    ThrowCOMError(E_INVALIDARG, "Message too long: " + std::to_string(bytes) + " bytes, at most " +
                                    std::to_string(kMaxPayloadLength));
  }
}

}  // namespace engine
