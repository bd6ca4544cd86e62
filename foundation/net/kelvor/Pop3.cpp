#include "foundation/net/kelvor/Pop3.h"

#include <cstdlib>
#include <optional>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"

namespace kelvor {

namespace {

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool IsTerminatingLine(const std::string& line) { return line == ".\r\n" || line == ".\n"; }

}  // namespace

Pop3::Pop3(const std::string& server, int port, const std::string& user,
           const std::string& password, CLogFile* log, int level, SocketTimeouts timeouts,
           const platform::sync::StopRequest* stop)
    : Socket(timeouts, stop) {
  SetLog(log);
  SetTraceLevel(level);
  Trace("TR: Pop3::Pop3 Entry");
  Connect(server, port);
  m_connected = true;
  try {
    Expect("Pop3::Pop3", "");
    Write("USER " + user + "\r\n");
    Expect("Pop3::Pop3", "USER");
    WriteShowing("PASS " + password + "\r\n", "PASS ****\r\n");
    Expect("Pop3::Pop3", "PASS");
  } catch (...) {
    // Nothing was changed yet: the connection is dropped without QUIT.
    m_connected = false;
    Socket::Disconnect();
    throw;
  }
  Trace("TR: Pop3::Pop3 Exit");
}

Pop3::~Pop3() {
  Trace("TR: Pop3::~Pop3 Entry");
  if (IsConnected()) {
    try {
      Disconnect();
    } catch (const SocketException& e) {
      WriteToEventLogSTLException(e, "Pop3::~Pop3");
    }
  }
  Trace("TR: Pop3::~Pop3 Exit");
}

void Pop3::ThrowCommandError(const std::string& where, const std::string& command,
                             const std::string& reply) {
  std::string text = where + " (Cmd=" + command + ",Rsp=" + WithoutLineEnd(reply) + ",HR=0)";
  Trace("TR: Exception (" + text + ")");
  throw SocketException(text, reply);
}

std::string Pop3::Expect(const std::string& where, const std::string& command) {
  std::string reply = Response("\n");
  if (!reply.starts_with("+OK")) ThrowCommandError(where, command, reply);
  return reply;
}

void Pop3::Drop(const std::string& text) {
  m_connected = false;
  DropConnection(text);
}

std::vector<Pop3::Entry> Pop3::List() {
  Trace("TR: Pop3::List Entry");
  Write("LIST\r\n");
  Expect("Pop3::List", "LIST");
  std::vector<Entry> entries;
  size_t listed = 0;
  for (;;) {
    std::string line = Response("\n");
    listed += line.size();
    if (listed > kMaxListBytes)
      Drop("Pop3::List - list longer than " + std::to_string(kMaxListBytes) + " bytes");
    if (line.starts_with(".")) break;
    char* end = nullptr;
    long number = std::strtol(line.c_str(), &end, 10);
    long size = std::strtol(end, &end, 10);
    if (number <= 0) ThrowCommandError("Pop3::List", "LIST", line);
    if (size > static_cast<long>(kMaxMessageBytes)) {
      const std::string text = "message " + std::to_string(number) + " of " + std::to_string(size) +
                               " bytes is larger than " + std::to_string(kMaxMessageBytes) +
                               " bytes; it stays in the mailbox";
      Trace("TR: Pop3::List - " + text);
      WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "Pop3::List", text);
      continue;
    }
    entries.emplace_back(static_cast<int>(number), size);
  }
  Trace("TR: Pop3::List Exit (" + std::to_string(entries.size()) + " messages)");
  return entries;
}

std::vector<std::pair<int, std::string>> Pop3::Uidl() {
  Trace("TR: Pop3::Uidl Entry");
  Write("UIDL\r\n");
  Expect("Pop3::Uidl", "UIDL");
  std::vector<std::pair<int, std::string>> ids;
  size_t listed = 0;
  for (;;) {
    std::string line = Response("\n");
    listed += line.size();
    if (listed > kMaxListBytes)
      Drop("Pop3::Uidl - list longer than " + std::to_string(kMaxListBytes) + " bytes");
    if (IsTerminatingLine(line)) break;
    char* end = nullptr;
    const long number = std::strtol(line.c_str(), &end, 10);
    std::string id = WithoutLineEnd(end);
    id.erase(0, id.find_first_not_of(' '));
    if (number <= 0 || id.empty()) ThrowCommandError("Pop3::Uidl", "UIDL", line);
    ids.emplace_back(static_cast<int>(number), std::move(id));
  }
  Trace("TR: Pop3::Uidl Exit (" + std::to_string(ids.size()) + " messages)");
  return ids;
}

std::string Pop3::Retrieve(const Entry& entry) {
  Trace("TR: Pop3::Retrieve Entry (" + std::to_string(entry.first) + ")");
  const std::string number = std::to_string(entry.first);
  const std::string limit = std::to_string(kMaxMessageBytes);
  if (entry.second > static_cast<long>(kMaxMessageBytes)) {
    // Refused before it is asked for: the session goes on.
    const std::string text = "Pop3::Retrieve - message " + number + " of " +
                             std::to_string(entry.second) + " bytes is larger than " + limit +
                             " bytes";
    Trace("TR: Exception (" + text + ")");
    throw SocketException(text);
  }
  Write("RETR " + number + "\r\n");
  Expect("Pop3::Retrieve", "RETR");
  std::string message;
  if (entry.second > 0) message.reserve(static_cast<size_t>(entry.second));
  for (;;) {
    // Room for what is left of the message, a stuffed dot and the line end (or the end line).
    std::optional<std::string> line = ReplyWithin("\n", kMaxMessageBytes - message.size() + 3);
    if (line && IsTerminatingLine(*line)) break;
    // A line of the message that starts with "." was sent with one more.
    if (line) message.append(*line, line->starts_with(".") ? 1 : 0);
    if (!line || message.size() > kMaxMessageBytes)
      Drop("Pop3::Retrieve - message " + number + " longer than " + limit + " bytes");
  }
  Trace("TR: Pop3::Retrieve Exit");
  return message;
}

void Pop3::Delete(int number) {
  Trace("TR: Pop3::Delete Entry (" + std::to_string(number) + ")");
  Write("DELE " + std::to_string(number) + "\r\n");
  Expect("Pop3::Delete", "DELE");
  Trace("TR: Pop3::Delete Exit");
}

void Pop3::Disconnect() {
  Trace("TR: Pop3::Disconnect Entry");
  m_connected = false;
  try {
    Write("QUIT\r\n");
    Expect("Pop3::Disconnect", "QUIT");
  } catch (...) {
    Socket::Disconnect();
    throw;
  }
  Socket::Disconnect();
  Trace("TR: Pop3::Disconnect Exit");
}

}  // namespace kelvor
