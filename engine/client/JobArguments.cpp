#include "engine/client/JobArguments.h"

#include <cstdio>

#include "engine/EngineTypes.h"
#include "foundation/errors/ErrorReporting.h"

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

size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

void CheckPhoneNumber(const std::string& phoneNumber) {
  if (phoneNumber.empty()) ThrowCOMError(E_INVALIDARG, "Invalid phone number: it is empty");
  if (const size_t chars = CountCharacters(phoneNumber); chars > kMaxPhoneNumberChars) {
    ThrowCOMError(E_INVALIDARG, "Invalid phone number: " + std::to_string(chars) +
                                    " characters, at most " + std::to_string(kMaxPhoneNumberChars));
  }
  bool plusAllowed = true;  // only blanks so far
  bool digits = false;
  for (char c : phoneNumber) {
    if (c == ' ' || c == '\t') continue;
    const bool digit = c >= '0' && c <= '9';
    const bool separator = c == '-' || c == '.' || c == '(' || c == ')' || c == '/';
    if (!digit && !separator && !(c == '+' && plusAllowed)) {
      ThrowCOMError(E_INVALIDARG, "Invalid character " + ShownCharacter(c) +
                                      " in phone number: only digits, blanks, a leading + and "
                                      "the separators - . ( ) / are allowed");
    }
    digits = digits || digit;
    plusAllowed = false;
  }
  if (!digits) ThrowCOMError(E_INVALIDARG, "Invalid phone number: it holds no digit");
}

void CheckMessageType(int32_t messageType) {
  if (messageType < mtTextMessage || messageType > mtDataMessage) {
    ThrowCOMError(E_INVALIDARG, "Invalid message type " + std::to_string(messageType) +
                                    ": only 1 (text), 2 (Unicode) and 3 (data) can be sent");
  }
}

}  // namespace engine
