#pragma once
// The one exception of the socket, SMTP and POP3 clients: a standard exception whose text is
// the reason (with the Windows Sockets error number in brackets for socket failures, or the
// server's reply line for refused commands). A refused POP3 command also carries the reply.

#include <exception>
#include <string>

namespace kelvor {

class SocketException : public std::exception {
 public:
  explicit SocketException(std::string message)
      : m_message(message), m_description(std::move(message)) {}
  SocketException(std::string message, std::string reply)
      : m_message(message), m_description(std::move(message)), m_reply(std::move(reply)) {}
  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& GetDescription() const { return m_description; }
  const std::string& GetReply() const { return m_reply; }

 private:
  std::string m_message;
  std::string m_description;
  std::string m_reply;
};

}  // namespace kelvor
