#pragma once
// The one exception of the socket, SMTP and POP3 clients: a standard exception whose text is
// the reason (with the Windows Sockets error number in brackets for socket failures, or the
// server's reply line for refused commands).

#include <exception>
#include <string>

namespace kelvor {

class SocketException : public std::exception {
 public:
  explicit SocketException(std::string message)
      : m_message(message), m_description(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& GetDescription() const { return m_description; }

 private:
  std::string m_message;
  std::string m_description;
};

}  // namespace kelvor
