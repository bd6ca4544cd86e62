#pragma once
// The loopback SMTP server of scripts/peers/smtp_server.py (Debian's aiosmtpd), started for
// one test and ended with it, and a self-signed certificate made with openssl for it.

#include <memory>
#include <string>
#include <vector>

#include "tools/testpeers/ChildProcess.h"

namespace testpeers {

struct Certificate {
  std::string certFile;
  std::string keyFile;
};
// A certificate for "localhost" and 127.0.0.1, made in dir.
Certificate MakeSelfSignedCertificate(const std::string& dir);

struct SmtpPeerOptions {
  std::string host = "127.0.0.1";
  const Certificate* tls = nullptr;  // offers STARTTLS when set
  std::string user;                  // offers AUTH when set
  std::string password;
  bool authWithoutTls = false;
  int maxLineOctets = 0;  // when set, a strict relay: a message with a longer line gets 554
  int dataDelayMs = 0;  // how late each DATA is answered (the message is stored before)
};

struct ReceivedMail {
  std::string from;             // envelope sender
  std::vector<std::string> to;  // envelope recipients
  std::string login;            // the authenticated user, empty when none
  bool tls = false;
  std::string content;  // the message as received
};

class SmtpPeer {
 public:
  explicit SmtpPeer(const SmtpPeerOptions& options = {});
  int Port() const { return m_port; }
  // Message number n (from 1) once it has arrived (tools::testing::WaitForProgress: the
  // test's own work is the progress, stallMs its bound); throws std::runtime_error when the
  // wait ends without it.
  ReceivedMail WaitForMail(int n, int stallMs = 60000) const;
  // Messages received so far.
  int MailCount() const;
  // Messages refused for a line over maxLineOctets so far.
  int RefusedCount() const;

 private:
  TempDir m_dir;
  std::unique_ptr<ChildProcess> m_process;
  int m_port = 0;
};

}  // namespace testpeers
