#include "emailgw/smtplistener/SmtpServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tools/testing/ProgressWait.h"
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
void PrintTo(const Mail& m, std::ostream* os) {
  *os << testing::PrintToString(m.recipients + " | " + m.message);
}

class RecordingListener : public ISMTPServerListener {
 public:
  HRESULT answer = S_OK;
  // The message as the client sent it; its Return-Path line goes to ReversePaths.
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override {
    std::lock_guard lock(m_lock);
    const size_t end = message.find("\r\n");
    const bool traced = message.starts_with("Return-Path: <") && end != std::string::npos;
    if (SUCCEEDED(answer)) {
      m_mails.push_back({recipients, traced ? message.substr(end + 2) : message});
      m_reversePaths.push_back(traced ? message.substr(13, end - 13) : "(none)");
    }
    return answer;
  }
  std::vector<Mail> Mails() {
    std::lock_guard lock(m_lock);
    return m_mails;
  }
  std::vector<std::string> ReversePaths() {
    std::lock_guard lock(m_lock);
    return m_reversePaths;
  }

 private:
  std::mutex m_lock;
  std::vector<Mail> m_mails;
  std::vector<std::string> m_reversePaths;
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
  std::vector<std::string> SendWithSmtplib(const std::string& from, const std::string& to,
                                           const std::string& data) {
    return Run({"/usr/bin/python3", kSender, std::to_string(m_server->GetPort()), "one", from, to,
                File(data)});
  }

  static constexpr const char* kSender =
      VELUMO_SOURCE_DIR "/emailgw/smtplistener/testdata/send_mail.py";
  testpeers::TempDir m_dir;
  int m_files = 0;
  std::shared_ptr<RecordingListener> m_listener = std::make_shared<RecordingListener>();
  std::unique_ptr<SmtpServer> m_server;
};

// A client on a plain socket, for what no mail program sends: bytes at any pace, bare LFs,
// overlong lines. `source` is the local address it connects from (any of 127.0.0.0/8).
class RawClient {
 public:
  RawClient(int port, const char* source = "127.0.0.1")
      : m_fd(testpeers::ConnectFromLoopback(port, source)) {}
  ~RawClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }
  // False when the connection broke or took nothing for 10 s.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{m_fd, POLLOUT, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent <= 0 && errno != EAGAIN) return false;
      if (sent > 0) bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // The next reply line without its CRLF; "" when the server closed, or when nothing came and
  // the server made no progress (tools::testing::WaitForProgress).
  std::string ReadLine() {
    bool closed = false;
    const auto lineOrEnd = [&] { return closed || m_buffer.find("\r\n") != std::string::npos; };
    if (!tools::testing::WaitForProgress(lineOrEnd, tools::testing::OwnWork, tools::testing::kStall,
                                         [&] { closed = !Fill(20); }))
      return {};
    const size_t end = m_buffer.find("\r\n");
    if (end == std::string::npos) return {};
    std::string line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 2);
    return line;
  }
  // The last line of the next reply (continuation lines "250-..." skipped).
  std::string ReadReply() {
    std::string line;
    do line = ReadLine();
    while (line.size() > 3 && line[3] == '-');
    return line;
  }
  // True when a reply line or the end of the connection is waiting now.
  bool HasInput() {
    if (m_buffer.find("\r\n") != std::string::npos) return true;
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  // False once the server closed the connection.
  bool Fill(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char chunk[4096];
    ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    m_buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }
  int m_fd;
  std::string m_buffer;
};

// Greeted, and in the data of a message from a@client.test to 4911@gw.test.
void EnterData(RawClient& client) {
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply().substr(0, 3), "220");
  client.Send("EHLO c\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<4911@gw.test>\r\nDATA\r\n");
  for (const char* code : {"250", "250", "250", "354"})
    EXPECT_EQ(client.ReadReply().substr(0, 3), code);
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(SmtpListener, SwaksWithPipeliningAndSeveralRecipientsMakesOneCallback) {
  Start();
  // swaks ends the data with its own line end.
  const std::string data = "Subject: piped\r\n\r\nHello";
  auto out =
      Run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port", std::to_string(m_server->GetPort()),
           "--from", "sender@client.test", "--to", "4911@gw.test,4922@gw.test", "--pipeline",
           "--data", File(data), "--helo", "client.test"});
  EXPECT_TRUE(Contains(out, "250 OK: message accepted")) << testing::PrintToString(out);
  EXPECT_TRUE(Contains(out, "PIPELINING"));
  EXPECT_EQ(m_listener->Mails(),
            (std::vector<Mail>{{"4911@gw.test, 4922@gw.test", data + "\r\n"}}));
}

// The listener answered "501 Syntax: MAIL FROM:<address>" to a quoted local part.
TEST_F(SmtpListener, SwaksWithQuotedLocalPartsAndTheNullSenderIsTaken) {
  Start();
  const std::string data = "Subject: q\r\n\r\nHello\r\n";
  for (const char* from : {"\"System Administrator\"@example.com", "<>"}) {
    auto out = Run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port",
                    std::to_string(m_server->GetPort()), "--from", from, "--to",
                    "\"07700 900123\"@gw.test", "--data", File(data), "--helo", "client.test"});
    EXPECT_TRUE(Contains(out, "250 OK: message accepted")) << testing::PrintToString(out);
  }
  EXPECT_EQ(m_listener->Mails(),
            (std::vector<Mail>(2, {"\"07700 900123\"@gw.test", data + "\r\n"})));
  // The final delivery's Return-Path, in front of the message.
  EXPECT_EQ(m_listener->ReversePaths(),
            (std::vector<std::string>{"<\"System Administrator\"@example.com>", "<>"}));
}

TEST_F(SmtpListener, SmtplibDotStuffedLinesArriveUnstuffed) {
  Start();
  const std::string data = "Subject: dots\r\n\r\n.one dot\r\n..two dots\r\n.\r\nend\r\n";
  EXPECT_EQ(SendWithSmtplib("a@client.test", "4911@gw.test", data),
            std::vector<std::string>{"250 0 refused"});
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4911@gw.test", data}}));
}

TEST_F(SmtpListener, OversizedMailIsRefusedAndNotHandedOn) {
  SmtpServerOptions options;
  options.limits.maxMessageSize = 1000;
  Start(options);
  // smtplib announces the size (SIZE=) and the listener refuses it at MAIL.
  EXPECT_EQ(SendWithSmtplib("a@client.test", "4911@gw.test",
                            "Subject: big\r\n\r\n" + std::string(2000, 'x') + "\r\n"),
            std::vector<std::string>{"552 Message size exceeds fixed maximum message size"});
  // A client that does not announce it is refused after the data.
  auto out =
      Run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port", std::to_string(m_server->GetPort()),
           "--to", "4911@gw.test", "--data", File(std::string(3000, 'y') + "\r\n")});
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
  // As many as one client address may hold at once.
  auto out = Run({"/usr/bin/python3", kSender, std::to_string(m_server->GetPort()), "concurrent",
                  "10", File(data)});
  EXPECT_EQ(out, std::vector<std::string>(10, "250 0 refused"));
  auto mails = m_listener->Mails();
  ASSERT_EQ(mails.size(), 10u);
  std::set<std::string> recipients;
  for (const Mail& m : mails) {
    EXPECT_EQ(m.message, data);
    recipients.insert(m.recipients);
  }
  EXPECT_EQ(recipients.size(), 10u);
}

TEST_F(SmtpListener, SessionsBeyondTheLimitAreTurnedAway) {
  SmtpServerOptions options;
  options.maxSessions = 1;
  options.maxWaiting = 0;  // no client waits for a place
  Start(options);
  // The first session holds the only place while it waits for commands.
  testpeers::ChildProcess first(
      {"/usr/bin/python3", "-c",
       "import socket,sys,time\n"
       "s=socket.create_connection(('127.0.0.1'," +
           std::to_string(m_server->GetPort()) +
           "))\nprint(s.recv(100).decode().strip(),flush=True)\ntime.sleep(30)\n"});
  EXPECT_EQ(first.ReadLine().substr(0, 3), "220");
  auto out =
      Run({"/usr/bin/python3", "-c",
           "import socket\ns=socket.create_connection(('127.0.0.1'," +
               std::to_string(m_server->GetPort()) + "))\nprint(s.recv(100).decode().strip())\n"});
  EXPECT_EQ(out,
            std::vector<std::string>{"421 VelumoServer Too many connections, try again later"});
}

TEST_F(SmtpListener, IdleSessionIsClosed) {
  SmtpServerOptions options;
  options.idleTimeoutMs = 200;
  Start(options);
  auto out =
      Run({"/usr/bin/python3", "-c",
           "import socket\ns=socket.create_connection(('127.0.0.1'," +
               std::to_string(m_server->GetPort()) +
               "))\nf=s.makefile()\nprint(f.readline().strip())\nprint(f.readline().strip())\n"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "421 VelumoServer Timeout, closing connection");
}

// A bare LF before the dot ended the data: the text after it became a second mail, and an SMS
// from a sender nobody checked.
TEST_F(SmtpListener, SmuggledMailStaysTextOfTheFirst) {
  Start();
  RawClient client(m_server->GetPort());
  EnterData(client);
  if (HasFatalFailure()) return;
  const std::string smuggled =
      "Subject: a\r\n\r\nfirst\n.\r\nMAIL FROM:<boss@gw.test>\r\nRCPT TO:<4999@gw.test>\r\nDATA\r\n"
      "Subject: b\r\n\r\nsecond\r\n";
  client.Send(smuggled + ".\r\nQUIT\r\n");
  EXPECT_EQ(client.ReadReply(), "250 OK: message accepted");
  EXPECT_EQ(client.ReadReply().substr(0, 3), "221");
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4911@gw.test", smuggled}}));
}

// A message line of megabytes was held twice (the read buffer and the message): long lines go
// to the dialogue in pieces as they come, dot-stuffing, a CR at a piece's end and a bare CR
// inside kept as they were, whatever the pieces.
TEST_F(SmtpListener, LongMessageLinesArriveWholeInWhateverPieces) {
  Start();
  RawClient client(m_server->GetPort());
  EnterData(client);
  if (HasFatalFailure()) return;
  // The first line's CR ends the listener's first piece when it reads 16 KiB at a time; the
  // second line is stuffed, and holds a bare CR.
  const std::string first = ".." + std::string(65533, 'x') + "\r\n";
  const std::string second =
      ".." + std::string(65535, 'y') + "\r" + std::string(70000, 'z') + "\rw\r\n";
  ASSERT_TRUE(client.Send(first + second + ".\r\n"));
  EXPECT_EQ(client.ReadReply(), "250 OK: message accepted");
  EXPECT_EQ(m_listener->Mails(),
            (std::vector<Mail>{{"4911@gw.test", first.substr(1) + second.substr(1)}}));
}

// Command lines that arrived in one read were not measured: 1001 to 16000 bytes got 250; and
// a MAIL FROM without a path got 250.
TEST_F(SmtpListener, OverlongLinesAndMailWithoutPathAreRefused) {
  Start();
  RawClient client(m_server->GetPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply().substr(0, 3), "220");
  client.Send("EHLO c\r\nNOOP " + std::string(994, 'x') + "\r\nNOOP " + std::string(16000, 'x') +
              "\r\nMAIL FROM:\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<" + std::string(20000, 'r') +
              "@gw.test>\r\nQUIT\r\n");
  std::vector<std::string> replies;
  for (int i = 0; i < 7; ++i) replies.push_back(client.ReadReply());
  EXPECT_EQ(replies,
            (std::vector<std::string>{"250 HELP", "500 Line too long", "500 Line too long",
                                      "501 Syntax: MAIL FROM:<address>", "250 OK",
                                      "500 Line too long", "221 VelumoServer closing connection"}));
}

// The idle time counted from the last byte: a client sending a byte now and then held its
// session for ever.
TEST_F(SmtpListener, DrippingClientIsClosedAfterTheIdleTime) {
  SmtpServerOptions options;
  options.idleTimeoutMs = 300;
  Start(options);
  // Before the connection: the session's clocks cannot start earlier.
  const auto start = std::chrono::steady_clock::now();
  RawClient client(m_server->GetPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply().substr(0, 3), "220");
  // Dripping holds the session for ever when the idle time restarts at each byte: 30 s of it
  // show that, however slow the machine.
  while (!client.HasInput() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    client.Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(client.HasInput()) << "the session outlived 30 s of dripping";
  EXPECT_EQ(client.ReadLine(), "421 VelumoServer Timeout, closing connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(SmtpListener, SessionEndsAfterItsTotalTimeHoweverBusy) {
  SmtpServerOptions options;
  options.sessionTimeoutMs = 500;
  Start(options);
  const auto start = std::chrono::steady_clock::now();  // before the session's clock
  RawClient client(m_server->GetPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply().substr(0, 3), "220");
  std::string last;
  for (int i = 0; i < 100; ++i) {
    client.Send("NOOP\r\n");
    if ((last = client.ReadReply()) != "250 OK") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(last, "421 VelumoServer Timeout, closing connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(SmtpListener, EndlessSenderIsCutOffAtTheSessionTime) {
  SmtpServerOptions options;
  options.sessionTimeoutMs = 500;
  Start(options);
  RawClient client(m_server->GetPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.ReadReply().substr(0, 3), "220");
  ASSERT_TRUE(
      client.Send("HELO c\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<4911@gw.test>\r\nDATA\r\n"));
  std::string lines;
  while (lines.size() < 1 << 20) lines += std::string(78, 'x') + "\r\n";
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) &&
         client.Send(lines)) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "never cut off";
  EXPECT_TRUE(m_listener->Mails().empty());
}

// Twenty clients that held a session each (dripping bytes) shut every real sender out (421).
TEST_F(SmtpListener, OneAddressCannotTakeEveryPlace) {
  Start();
  std::vector<std::unique_ptr<RawClient>> holders;
  std::vector<std::string> greetings;
  for (int i = 0; i < 20; ++i) {
    holders.push_back(std::make_unique<RawClient>(m_server->GetPort()));
    greetings.push_back(holders.back()->ReadLine());
  }
  std::vector<std::string> expected(10, "220 VelumoServer ESMTP service ready");
  expected.resize(20, "421 VelumoServer Too many connections from your address, try again later");
  EXPECT_EQ(greetings, expected);
  RawClient sender(m_server->GetPort(), "127.0.0.2");
  ASSERT_TRUE(sender.Connected());
  EXPECT_EQ(sender.ReadReply(), "220 VelumoServer ESMTP service ready");
  sender.Send(
      "HELO c\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<4911@gw.test>\r\nDATA\r\nreal\r\n.\r\n");
  std::vector<std::string> replies;
  for (int i = 0; i < 5; ++i) replies.push_back(sender.ReadReply().substr(0, 3));
  EXPECT_EQ(replies, (std::vector<std::string>{"250", "250", "250", "354", "250"}));
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4911@gw.test", "real\r\n"}}));
}

// Thirty clients that each sent a line every 5 s and no mail held every place: a good client
// was answered 421 on most tries for minutes. Under stress a session that takes no step of its
// dialogue ends within the stress time-out (a message's lines earn time only at the minimum
// rate), and a client that finds every place taken waits for one instead of a 421.
struct SlowKind {
  const char* name;
  const char* start;  // once greeted
  const char* line;   // then every 100 ms
};
const SlowKind kSlowKinds[] = {
    {"Noop", "EHLO c\r\n", "NOOP\r\n"},
    {"MessageLines", "EHLO c\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<4911@gw.test>\r\nDATA\r\n",
     "slow\r\n"},
};
void PrintTo(const SlowKind& k, std::ostream* out) { *out << k.name; }
class SlowClients : public SmtpListener, public testing::WithParamInterface<SlowKind> {};
TEST_P(SlowClients, FreeTheirPlacesUnderStressAndAGoodClientIsServed) {
  SmtpServerOptions options;
  options.maxSessions = 4;
  options.maxSessionsPerAddress = 2;
  options.stressSessions = 3;
  options.stressIdleTimeoutMs = 2000;
  Start(options);
  // Six of them, from addresses of their own: more than the places.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 6; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i);
    slow.push_back(std::make_unique<RawClient>(m_server->GetPort(), source.c_str()));
    ASSERT_TRUE(slow.back()->Connected());
  }
  std::atomic<bool> stop = false;
  std::thread drip([&] {
    std::vector<bool> greeted(slow.size(), false);
    while (!stop) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (greeted[i]) {
          (void)slow[i]->Send(GetParam().line);
        } else if (slow[i]->HasInput()) {
          greeted[i] = slow[i]->ReadLine().starts_with("220");
          if (greeted[i]) (void)slow[i]->Send(GetParam().start);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  RawClient good(m_server->GetPort(), "127.0.0.2");
  ASSERT_TRUE(good.Connected());
  EXPECT_EQ(good.ReadReply(), "220 VelumoServer ESMTP service ready");
  good.Send("HELO c\r\nMAIL FROM:<a@client.test>\r\nRCPT TO:<4922@gw.test>\r\nDATA\r\n");
  std::vector<std::string> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(good.ReadReply().substr(0, 3));
  good.Send("good\r\n.\r\n");
  replies.push_back(good.ReadReply().substr(0, 3));
  stop = true;
  drip.join();
  EXPECT_EQ(replies, (std::vector<std::string>{"250", "250", "250", "354", "250"}));
  EXPECT_EQ(m_listener->Mails(), (std::vector<Mail>{{"4922@gw.test", "good\r\n"}}));
}
INSTANTIATE_TEST_SUITE_P(Kinds, SlowClients, testing::ValuesIn(kSlowKinds),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SmtpListener, PortInUseShowsInTheStatusText) {
  testpeers::LoopbackServer taken([](testpeers::PeerConnection&) {});
  SmtpServer server;
  ASSERT_EQ(server.SetPort(taken.Port()), S_OK);
  server.SetAddress("127.0.0.1");
  EXPECT_EQ(server.Start(), S_OK);
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.GetStatus(), "Could not listen on 127.0.0.1 port " +
                                    std::to_string(taken.Port()) + ": Address already in use");
  EXPECT_EQ(server.SetPort(70000), E_INVALIDARG);
}

}  // namespace
