#pragma once
// A POP3 mailbox served by the test itself on 127.0.0.1 (USER, PASS, STAT, LIST, UIDL, RETR,
// DELE, RSET, NOOP, QUIT; any user and password), for tests that must act between two mails of
// one session: a hook runs before each RETR is answered. A session lists the mails there at its
// login; its deletions take effect at its QUIT.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testpeers/LoopbackServer.h"

namespace emailgw::testpeers {

class Pop3Mailbox {
 public:
  Pop3Mailbox();
  int Port() const { return m_server.Port(); }
  void AddMail(std::string content);
  std::vector<std::string> Mailbox() const;
  int Logins() const;
  // Runs on the server's thread with the mail about to be sent, before its answer.
  void OnRetrieve(std::function<void(const std::string& mail)> hook);

 private:
  struct Mail {
    std::string id;
    std::string content;
  };
  void Serve(::testpeers::PeerConnection& connection);

  mutable std::mutex m_lock;
  std::vector<Mail> m_mails;
  int m_added = 0;
  int m_logins = 0;
  std::function<void(const std::string&)> m_hook;
  ::testpeers::LoopbackServer m_server;  // last: its threads use the members above
};

}  // namespace emailgw::testpeers
