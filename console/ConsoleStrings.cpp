/*
 * Counts characters with an optional cap and converts IPv4 addresses between dotted text and a
 * 32-bit number, first piece in the top byte.
 */
#include "console/ConsoleStrings.h"

#include <vector>

#include "foundation/util/StringUtils.h"

int CountChar(const std::string& text, char c, int limit) {
  int count = 0;
  for (char each : text) {
    if (limit != -1 && count >= limit) break;
    if (each == c) ++count;
  }
  return count;
}

bool ParseDottedIPv4(const std::string& text, uint32_t& out) {
  out = 0;
  std::vector<std::string> pieces;
  SplitString(text, ".", pieces);
  if (pieces.size() != 4) return false;
  uint32_t address = 0;
  for (const std::string& piece : pieces) {
    // At most three digits keeps value at 999 or less, so it cannot overflow before the range
    // check.
    if (piece.size() > 3) return false;
    unsigned value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    address = (address << 8) | value;
  }
  out = address;
  return true;
}

void FormatDottedIPv4(std::string& out, uint32_t address) {
  out = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
        std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}
