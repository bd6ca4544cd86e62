/*
 * Walks through a text one whole run of digits at a time and overwrites matching runs in place, so
 * the length stays the same.
 */
#include "gsm/serial/SecretMask.h"

#include <cctype>

namespace gsm::serial {

std::string MaskSecret(const std::string& text, const std::string& secret) {
  if (secret.empty()) return text;
  std::string out = text;
  size_t i = 0;
  while (i < out.size()) {
    // The cast matters: isdigit is undefined for a negative char other than EOF.
    if (!std::isdigit(static_cast<unsigned char>(out[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
    std::string run = out.substr(i, end - i);
    if (secret.find(run) != std::string::npos || run.find(secret) != std::string::npos) {
      for (size_t k = i; k < end; ++k) out[k] = '*';
    }
    i = end;
  }
  return out;
}

}  // namespace gsm::serial
