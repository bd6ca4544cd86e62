#include "emailgw/smtplistener/SmtpServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using emailgw::smtplistener::ISMTPServerListener;
using emailgw::smtplistener::SmtpServer;
using emailgw::smtplistener::SmtpServerOptions;

struct Mail {
  std::string recipients;
  std::string message;
  bool operator==(const Mail&) const = default;
};
void PrintTo(const Mail& m, std::ostream* os) { *os << testing::PrintToString(m.recipients + " | " + m.message); }

class RecordingListener : public ISMTPServerListener {
 public:
  HRESULT answer = S_OK;
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override {
    std::lock_guard lock(m_lock);
    if (SUCCEEDED(answer)) m_mails.push_back({recipients, message});
    return answer;
  }
  std::vector<Mail> Mails() {
    std::lock_guard lock(m_lock);
    return m_mails;
  }

 private:
  std::mutex m_lock;
  std::vector<Mail> m_mails;
};

class SmtpListener : public testing::Test {
 protected:
  void Start(SmtpServerOptions options = {}) {
    m_server = std::make_unique<SmtpServer>(options);
    m_server->SetListener(m_listener);
    ASSERT_EQ(m_server->SetPort(0), S_OK);
    m_server->SetAddress("127.0.0.1");
    ASSERT_EQ(m_server->Start(), S_OK);
    ASSERT_TRUE(m_server->IsRunning()) << m_server->GetStatus();
  }
  std::string File(const std::string& content) {
    std::string path = m_dir.Path() + "/mail" + std::to_string(++m_files) + ".eml";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The output lines of a program run to its end.
  static std::vector<std::string> Run(const std::vector<std::string>& argv) {
    testpeers::ChildProcess child(argv);
    std::vector<std::string> lines;
    for (std::string line; !(line = child.ReadLine(30000)).empty();) lines.push_back(line);
    child.Wait();
    return lines;
  }
  std::vector<std::string> SendWithSmtplib(const std::string& from, const std::string& to, const std::string& data) {
    return Run({"/usr/bin/python3", kSender, std::to_string(m_server->GetPort()), "one", from, to, File(data)});
  }

  static constexpr const char* kSender = VELUMO_SOURCE_DIR "/emailgw/smtplistener/testdata/send_mail.py";
  testpeers::TempDir m_dir;
  int m_files = 0;
  std::shared_ptr<RecordingListener> m_listener = std::make_shared<RecordingListener>();
  std::unique_ptr<SmtpServer> m_server;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(SmtpListener, SwaksWithPipeliningAndSeveralRecipientsMakesOneCallback) {
  Start();
  // swaks ends the data with its own line end.
  const std::string data = "Subject: piped\r\n\r\nHello";
  auto out = Run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port", std::to_string(m_server->GetPort()), "--from",
                  "sender@client.test", "--to", "4911@gw.test,4922@gw.test", "--pipeline", "--data", File(data),
                  "--helo", "client.test"});
  EXPECT_TRUE(Contains(out, "250 OK: message accepted")) << testing::PrintToString(out);
  EXPECT_TRUE(Contains(out, "PIPELINING"));
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4911@gw.test;4922@gw.test", data + "\r\n"}}));
}

TEST_F(SmtpListener, SmtplibDotStuffedLinesArriveUnstuffed) {
  Start();
  const std::string data = "Subject: dots\r\n\r\n.one dot\r\n..two dots\r\n.\r\nend\r\n";
  EXPECT_EQ(SendWithSmtplib("a@client.test", "4911@gw.test", data), std::vector<std::string>{"250 0 refused"});
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4911@gw.test", data}}));
}

TEST_F(SmtpListener, OversizedMailIsRefusedAndNotHandedOn) {
  SmtpServerOptions options;
  options.limits.maxMessageSize = 1000;
  Start(options);
  // smtplib announces the size (SIZE=) and the listener refuses it at MAIL.
  EXPECT_EQ(SendWithSmtplib("a@client.test", "4911@gw.test", "Subject: big\r\n\r\n" + std::string(2000, 'x') + "\r\n"),
            std::vector<std::string>{"552 Message size exceeds fixed maximum message size"});
  // A client that does not announce it is refused after the data.
  auto out = Run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port", std::to_string(m_server->GetPort()), "--to",
                  "4911@gw.test", "--data", File(std::string(3000, 'y') + "\r\n")});
  EXPECT_TRUE(Contains(out, "<** 552 Message size exceeds")) << testing::PrintToString(out);
  EXPECT_TRUE(m_listener->Mails().empty());
}

TEST_F(SmtpListener, FailedCallbackAnswers451) {
  Start();
  m_listener->answer = E_FAIL;
  EXPECT_EQ(SendWithSmtplib("a@client.test", "4911@gw.test", "Subject: x\r\n\r\nx\r\n"),
            std::vector<std::string>{"451 Requested action aborted: local error in processing"});
}

TEST_F(SmtpListener, ConcurrentSessionsAllArrive) {
  Start();
  const std::string data = "Subject: c\r\n\r\nconcurrent\r\n";
  auto out = Run({"/usr/bin/python3", kSender, std::to_string(m_server->GetPort()), "concurrent", "12", File(data)});
  EXPECT_EQ(out, std::vector<std::string>(12, "250 0 refused"));
  auto mails = m_listener->Mails();
  ASSERT_EQ(mails.size(), 12u);
  std::set<std::string> recipients;
  for (const Mail& m : mails) {
    EXPECT_EQ(m.message, data);
    recipients.insert(m.recipients);
  }
  EXPECT_EQ(recipients.size(), 12u);
}

TEST_F(SmtpListener, SessionsBeyondTheLimitAreTurnedAway) {
  SmtpServerOptions options;
  options.maxSessions = 1;
  Start(options);
  // The first session holds the only place while it waits for commands.
  testpeers::ChildProcess first({"/usr/bin/python3", "-c",
                                 "import socket,sys,time\n"
                                 "s=socket.create_connection(('127.0.0.1'," + std::to_string(m_server->GetPort()) +
                                     "))\nprint(s.recv(100).decode().strip(),flush=True)\ntime.sleep(30)\n"});
  EXPECT_EQ(first.ReadLine(10000).substr(0, 3), "220");
  auto out = Run({"/usr/bin/python3", "-c",
                  "import socket\ns=socket.create_connection(('127.0.0.1'," + std::to_string(m_server->GetPort()) +
                      "))\nprint(s.recv(100).decode().strip())\n"});
  EXPECT_EQ(out, std::vector<std::string>{"421 VelumoServer Too many connections, try again later"});
}

TEST_F(SmtpListener, IdleSessionIsClosed) {
  SmtpServerOptions options;
  options.idleTimeoutMs = 200;
  Start(options);
  auto out = Run({"/usr/bin/python3", "-c",
                  "import socket\ns=socket.create_connection(('127.0.0.1'," + std::to_string(m_server->GetPort()) +
                      "))\nf=s.makefile()\nprint(f.readline().strip())\nprint(f.readline().strip())\n"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "421 VelumoServer Timeout, closing connection");
}

TEST_F(SmtpListener, PortInUseShowsInTheStatusText) {
  testpeers::LoopbackServer taken([](testpeers::PeerConnection&) {});
  SmtpServer server;
  ASSERT_EQ(server.SetPort(taken.Port()), S_OK);
  server.SetAddress("127.0.0.1");
  EXPECT_EQ(server.Start(), S_OK);
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.GetStatus(), "Could not listen on 127.0.0.1 port " + std::to_string(taken.Port()) +
                                    ": Address already in use");
  EXPECT_EQ(server.SetPort(70000), E_INVALIDARG);
}

}  // namespace
