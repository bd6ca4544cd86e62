#pragma once
// Test helper of the POP3 and SMTP client tests: the text of the SocketException that a call
// throws, or "nothing thrown".

#include <functional>
#include <string>

#include "foundation/net/kelvor/SocketException.h"

namespace kelvor::testing {

inline std::string ThrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const kelvor::SocketException& e) {
    return e.what();
  }
  return "nothing thrown";
}

}  // namespace kelvor::testing
