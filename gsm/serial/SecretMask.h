#pragma once
// Keeps the digits of a secret (the SIM PIN) out of texts that show device traffic.

#include <string>

namespace gsm::serial {

// Replaces with '*' every run of digits in `text` that is a part of `secret` or contains it,
// so that the PIN is hidden however the command that carries it was cut into pieces (the
// echo check writes and reads five characters at a time). An empty secret changes nothing.
std::string MaskSecret(const std::string& text, const std::string& secret);

}  // namespace gsm::serial
