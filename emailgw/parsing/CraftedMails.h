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

// A mail of `levels` multipart/mixed parts, each holding an attached message whose body is the
// next one (two levels of nesting each); `innerText` (when given) is a text/plain part at the
// innermost level.
inline std::string AlternatingNestedMail(int levels, const std::string& to = "a@x.test",
                                         const std::string& innerText = {}) {
  std::string mail = "From: n@example.com\r\nTo: " + to +
                     "\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 0; i < levels; ++i) {
    mail += "--b" + std::to_string(i) +
            "\r\nContent-Type: message/rfc822\r\n\r\nContent-Type: multipart/mixed; "
            "boundary=\"b" +
            std::to_string(i + 1) + "\"\r\n\r\n";
  }
  if (!innerText.empty()) {
    mail += "--b" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\n" + innerText +
            "\r\n";
  }
  for (int i = levels; i >= 0; --i) mail += "--b" + std::to_string(i) + "--\r\n";
  return mail;
}

// A mail forwarding a mail that forwards a mail, `levels` message/rfc822 parts deep; the
// innermost mail holds `innerText` as text/plain. With `ownText` the outer mail is
// multipart/mixed: the forwarded mail first, then its own text/plain part.
inline std::string ForwardedMail(int levels, const std::string& to, const std::string& innerText,
                                 const std::string& ownText = {}) {
  std::string mail =
      "From: f@example.com\r\nTo: " + to + "\r\nSubject: forwarded\r\nMIME-Version: 1.0\r\n";
  if (!ownText.empty()) {
    mail += "Content-Type: multipart/mixed; boundary=\"own\"\r\n\r\n--own\r\n";
  }
  mail += "Content-Type: message/rfc822\r\n\r\n";
  for (int i = 1; i < levels; ++i) mail += "Content-Type: message/rfc822\r\n\r\n";
  mail += "From: inner@example.com\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n" +
          innerText + "\r\n";
  if (!ownText.empty()) {
    mail += "--own\r\nContent-Type: text/plain\r\n\r\n" + ownText + "\r\n--own--\r\n";
  }
  return mail;
}

}  // namespace emailgw::testing
