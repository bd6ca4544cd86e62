#pragma once
// Hostile mails for tests and fuzz seeds.

#include <string>

namespace emailgw::testing {

// A mail of `levels` nested multipart/alternative parts, each with its own boundary and no
// text part; `innerText` (when given) is a text/plain part at the innermost level.
inline std::string NestedAlternativeMail(int levels, const std::string& to = "a@x.test",
                                         const std::string& innerText = {}) {
  std::string mail = "From: n@example.com\r\nTo: " + to +
                     "\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/alternative; boundary=\"b0\"\r\n\r\n";
  for (int i = 0; i < levels; ++i) {
    mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/alternative; boundary=\"b" +
            std::to_string(i + 1) + "\"\r\n\r\n";
  }
  if (!innerText.empty()) {
    mail += "--b" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\n" + innerText +
            "\r\n";
  }
  for (int i = levels; i >= 0; --i) mail += "--b" + std::to_string(i) + "--\r\n";
  return mail;
}

}  // namespace emailgw::testing
