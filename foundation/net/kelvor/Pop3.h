#pragma once
// The POP3 client of the e-mail gateway: connects and logs in on construction (USER, PASS),
// lists the mailbox, retrieves and deletes messages, and says QUIT on Disconnect (which makes
// the deletions take effect) or on destruction.
// A reply is good only when it starts with "+OK". A retrieved message is read up to its
// terminating line, whatever size LIST gave, and dot-unstuffed; its lines keep their ends.
// Limits: a message is at most kMaxMessageBytes (the gateway's own SMTP listener takes no
// more), the LIST and UIDL replies at most kMaxListBytes each. A message that LIST gives as larger
// is left out of the list (an event-log error names it; it stays in the mailbox, so that the others
// are still read) and refused by Retrieve before RETR. A reply found over a limit while it is read
// fails with "Pop3::List - list longer than ..." or "Pop3::Retrieve - message <n> longer
// than ..." and drops the connection without QUIT (the deletions of the session do not take
// effect); so does a reply line longer than the socket's limit.
// Failures throw SocketException: socket failures as Socket does, a refused command with the
// text "<where> (Cmd=<command>,Rsp=<reply without line end>,HR=0)" and the reply attached.
// The password never reaches the trace ("TX: PASS ****").
// One thread at a time uses an object.

#include <string>
#include <utility>
#include <vector>

#include "foundation/net/kelvor/Socket.h"

namespace kelvor {

class Pop3 : public Socket {
 public:
  // (message number, size in bytes) as LIST gives them.
  using Entry = std::pair<int, long>;

  static constexpr size_t kMaxMessageBytes = 10 * 1024 * 1024;
  static constexpr size_t kMaxListBytes = 1024 * 1024;

  // level: the trace level (2 adds the socket's detailed lines). stop (not owned) ends every
  // wait, the connect included.
  Pop3(const std::string& server, int port, const std::string& user, const std::string& password,
       CLogFile* log, int level, SocketTimeouts timeouts = {},
       const platform::sync::StopRequest* stop = nullptr);
  // Disconnects when still connected; a failure goes to the event log ("Pop3::~Pop3").
  ~Pop3() override;

  // The messages of the mailbox up to kMaxMessageBytes each.
  std::vector<Entry> List();
  // (message number, unique id) as UIDL gives them; a server without UIDL answers a refused
  // command (SocketException whose reply starts with "-ERR").
  std::vector<std::pair<int, std::string>> Uidl();
  std::string Retrieve(const Entry& entry);
  void Delete(int number);
  // QUIT, then closes the socket; the socket is closed when QUIT fails too.
  void Disconnect() override;
  bool IsConnected() const { return m_connected && IsSocketOpen(); }

 private:
  // Reads one reply line and throws unless it starts with "+OK".
  std::string Expect(const std::string& where, const std::string& command);
  // DropConnection, remembered as not connected.
  [[noreturn]] void Drop(const std::string& text);
  [[noreturn]] void ThrowCommandError(const std::string& where, const std::string& command,
                                      const std::string& reply);

  bool m_connected = false;
};

}  // namespace kelvor
