#pragma once
// A private dovecot POP3 server on 127.0.0.1 for tests and benchmarks, started by
// scripts/peers/pop3_server.sh in a temporary folder with one user, and ended with the object.

#include <memory>
#include <string>
#include <vector>

#include "tools/testpeers/ChildProcess.h"

namespace emailgw::testpeers {

class Pop3Peer {
 public:
  Pop3Peer(std::string user = "gateway", std::string password = "s3cret");
  ~Pop3Peer();
  int Port() const { return m_port; }
  const std::string& User() const { return m_user; }
  const std::string& Password() const { return m_password; }
  // Puts a mail into the user's mailbox; mails are listed in the order they were added.
  void AddMail(const std::string& content);
  // The contents of the mails still in the mailbox, in the order they were added.
  std::vector<std::string> Mailbox() const;
  // The logins so far (one a POP3 session that got past its password), from the server's log:
  // a test waits for passes by it.
  int Logins() const;
  // Ends the server, whose open sessions end without their QUIT (so nothing they deleted is
  // committed); Restart starts it again on the same port and mailbox.
  void Kill();
  void Restart();

 private:
  bool Start();

  ::testpeers::TempDir m_dir;
  std::string m_user;
  std::string m_password;
  int m_port = 0;
  int m_added = 0;
  std::unique_ptr<::testpeers::ChildProcess> m_process;
};

}  // namespace emailgw::testpeers
