// The POP3 and SMTP clients against servers that misbehave on purpose: endless lines, endless
// replies, replies that drip, sizes that lie. Each failure must come quickly as that exchange's
// error with the connection dropped; every hostile peer stops on its own after a bounded amount,
// so that a client without limits fails its test instead of exhausting the machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <thread>

#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/net/kelvor/ThrownBy_testing.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testpeers::LoopbackServer;
using testpeers::PeerConnection;

constexpr size_t kMiB = 1024 * 1024;

// Writes `unit` again and again, `total` bytes at most (fewer once the client has gone).
void Stream(PeerConnection& c, const std::string& unit, size_t total) {
  std::string block;
  while (block.size() < 64 * 1024) block += unit;
  for (size_t sent = 0; sent < total; sent += block.size()) c.Write(block);
}

// Writes `line` every 50 ms for 30 s, then closes; stops early when the client has gone. Far
// longer than the overall time-outs of the tests, so that a slow machine cannot make the peer
// close first.
void Drip(PeerConnection& c, const std::string& line) {
  for (int i = 0; i < 600; ++i) {
    c.Write(line);
    if (c.WaitForPeerClose(50)) return;
  }
  c.Close();
}

// What the peer's handler handed over once the client had gone.
std::string WaitFor(std::promise<std::string>& promise) {
  auto value = promise.get_future();
  const auto ready = [&] {
    return value.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  return tools::testing::WaitForProgress(ready) ? value.get() : "(not closed)";
}

using kelvor::testing::ThrownBy;

// For cases whose point is not a time-out (a size limit, a session that goes on): far above what
// their exchanges take on a loaded machine, so no time-out comes first. A client without the
// size limits still fails its case: the peer stops sending after a bounded amount and the
// no-data time-out ends the wait with another error.
constexpr kelvor::SocketTimeouts kUnhurried{10000, 120000, 10000, 10000};

// A server that greets with `greeting`, answers the commands starting with `first` and `second`
// with the test's handlers and anything else with `otherwise`. Commands() is every command it
// received.
class HostilePeer {
 public:
  using Reply = std::function<void(PeerConnection&)>;
  HostilePeer(Reply greeting, std::string first, Reply onFirst, std::string second, Reply onSecond,
              std::string otherwise)
      : m_server([=, this](PeerConnection& c) {
          greeting(c);
          std::string commands;
          for (std::string line; !(line = c.ReadLine()).empty();) {
            commands += line;
            if (line.starts_with(first))
              onFirst(c);
            else if (line.starts_with(second))
              onSecond(c);
            else
              c.Write(otherwise);
          }
          m_commands.set_value(commands);
        }) {}
  uint16_t Port() const { return m_server.Port(); }
  std::string Commands() { return WaitFor(m_commands); }

 private:
  std::promise<std::string> m_commands;
  LoopbackServer m_server;
};

// A POP3 server that takes any login and answers LIST and RETR with the test's handlers.
class HostilePop3 : public HostilePeer {
 public:
  HostilePop3(Reply greeting, Reply list, Reply retrieve)
      : HostilePeer(greeting, "LIST", list, "RETR", retrieve, "+OK\r\n") {}
};

void Greet(PeerConnection& c) { c.Write("+OK ready\r\n"); }
void ListOne(PeerConnection& c) { c.Write("+OK\r\n1 100\r\n.\r\n"); }

TEST(HostilePop3Server, OverLimitRepliesFailTheirExchangeAndDropTheConnection) {
  const struct {
    const char* name;
    HostilePop3::Reply greeting, list, retrieve;
    std::string expected;
  } cases[] = {
      {"endless greeting line",
       [](PeerConnection& c) { Stream(c, "+OK " + std::string(1000, 'a'), 64 * kMiB); }, ListOne,
       ListOne, "reply line longer than 8192 bytes"},
      {"endless list", Greet,
       [](PeerConnection& c) {
         c.Write("+OK\r\n");
         Stream(c, "1 100\r\n", 16 * kMiB);
       },
       ListOne, "Pop3::List - list longer than 1048576 bytes"},
      {"message longer than announced", Greet, ListOne,
       [](PeerConnection& c) {
         c.Write("+OK\r\n");
         Stream(c, "Subject: more\r\n", 64 * kMiB);
       },
       "Pop3::Retrieve - message 1 longer than 10485760 bytes"},
      {"message of one endless line", Greet, ListOne,
       [](PeerConnection& c) {
         c.Write("+OK\r\n");
         Stream(c, "a", 64 * kMiB);
       },
       "Pop3::Retrieve - message 1 longer than 10485760 bytes"},
  };
  for (const auto& test : cases) {
    HostilePop3 server(test.greeting, test.list, test.retrieve);
    std::string error = ThrownBy([&] {
      kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, kUnhurried);
      for (const auto& entry : pop3.List()) pop3.Retrieve(entry);
    });
    EXPECT_EQ(error, test.expected) << test.name;
    EXPECT_THAT(server.Commands(), Not(HasSubstr("QUIT"))) << test.name << ": dropped without QUIT";
  }
}

TEST(HostilePop3Server, ADrippingListEndsAtTheOverallTimeout) {
  // Every line restarted the reply's deadline, so a line every 50 ms held the client as long
  // as the server cared to send.
  HostilePop3 server(
      Greet,
      [](PeerConnection& c) {
        c.Write("+OK\r\n");
        Drip(c, "1 100\r\n");
      },
      ListOne);
  kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, {3000, 600, 3000, 3000});
  EXPECT_THAT(ThrownBy([&] { pop3.List(); }), HasSubstr("(Overall Timeout)"));
}

TEST(HostilePop3Server, AnOversizedMessageStaysInTheMailboxAndTheOthersAreRead) {
  // LIST's size was reserved before reading: 2^63-1 threw bad_alloc, and since that message
  // came first in every pass, no later message was ever read.
  platform::eventlog::testing::EventLogCapture events;
  LoopbackServer server([](PeerConnection& c) {
    c.Write("+OK ready\r\n");
    for (std::string line; !(line = c.ReadLine()).empty();) {
      if (line.starts_with("LIST"))
        c.Write("+OK\r\n1 9223372036854775807\r\n2 30\r\n3 10485761\r\n.\r\n");
      else if (line.starts_with("RETR 2"))
        c.Write("+OK\r\nSubject: small\r\n\r\nhello\r\n.\r\n");
      else
        c.Write("+OK\r\n");
    }
  });
  kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, kUnhurried);
  EXPECT_EQ(pop3.List(), (std::vector<kelvor::Pop3::Entry>{{2, 30}}));
  for (const char* expected :
       {"message 1 of 9223372036854775807 bytes", "message 3 of 10485761 bytes"}) {
    auto record = events.Next();
    ASSERT_TRUE(record) << expected;
    EXPECT_THAT(record->text, HasSubstr(expected));
    EXPECT_THAT(record->text, HasSubstr("larger than 10485760 bytes; it stays in the mailbox"));
  }
  // Asked for anyway, it is refused before RETR, and the session goes on.
  EXPECT_EQ(
      ThrownBy([&] {
        pop3.Retrieve({1, LONG_MAX});
      }),
      "Pop3::Retrieve - message 1 of 9223372036854775807 bytes is larger than 10485760 bytes");
  EXPECT_EQ(pop3.Retrieve({2, 30}), "Subject: small\r\n\r\nhello\r\n");
  EXPECT_NO_THROW(pop3.Disconnect());
}

// An SMTP server that answers HELO and MAIL with the test's handlers.
class HostileSmtp : public HostilePeer {
 public:
  HostileSmtp(Reply greeting, Reply helo, Reply mail)
      : HostilePeer(greeting, "HELO", helo, "MAIL", mail, "250 OK\r\n") {}
};

void Hello(PeerConnection& c) { c.Write("220 ready\r\n"); }
void Ok(PeerConnection& c) { c.Write("250 OK\r\n"); }

TEST(HostileSmtpServer, OverLimitRepliesFailTheirExchangeAndDropTheConnection) {
  const struct {
    const char* name;
    HostileSmtp::Reply greeting, helo, mail;
    std::string expected;
  } cases[] = {
      {"endless greeting line",
       [](PeerConnection& c) { Stream(c, "220 " + std::string(1000, 'a'), 64 * kMiB); }, Ok, Ok,
       "reply line longer than 8192 bytes"},
      {"endless greeting of many lines", Hello,
       [](PeerConnection& c) { Stream(c, "220-" + std::string(60, 'a') + "\r\n", 64 * kMiB); }, Ok,
       "Smtp::Smtp - reply longer than 1048576 bytes"},
      {"endless reply line to MAIL", Hello, Ok,
       [](PeerConnection& c) { Stream(c, "250 " + std::string(1000, 'a'), 64 * kMiB); },
       "reply line longer than 8192 bytes"},
  };
  for (const auto& test : cases) {
    HostileSmtp server(test.greeting, test.helo, test.mail);
    std::string error = ThrownBy([&] {
      kelvor::Smtp smtp("127.0.0.1", server.Port(), nullptr, kUnhurried);
      smtp.SetFrom("a@velumo.test");
      smtp.SetTo({"b@velumo.test"});
      smtp.SendMail();
    });
    EXPECT_EQ(error, test.expected) << test.name;
    EXPECT_THAT(server.Commands(), Not(HasSubstr("QUIT"))) << test.name << ": dropped without QUIT";
  }
}

TEST(HostileSmtpServer, AGreetingRepeatedForeverEndsAtTheOverallTimeout) {
  // The "220" lines after HELO each restarted the deadline: "220 again" every 0.5 s held the
  // client for as long as the server went on.
  HostileSmtp server(
      Hello, [](PeerConnection& c) { Drip(c, "220 again\r\n"); }, Ok);
  platform::mail::SmtpWaits waits;
  waits.greetingMs = 600;
  EXPECT_THAT(
      ThrownBy([&] {
        kelvor::Smtp("127.0.0.1", server.Port(), nullptr, {3000, 600, 3000, 3000}, nullptr, waits);
      }),
      HasSubstr("(Overall Timeout)"));
}

}  // namespace

namespace {

// A server that closed the connection got a QUIT all the same: the attempt failed and each
// client's destructor wrote an event-log record (a report relay that dropped every report wrote
// one a try), and the failure was named a "Data Timeout". The closed connection is done.
TEST(ClosingServers, AreSentNoQuitAndTheFailureSaysTheyClosed) {
  platform::eventlog::testing::EventLogCapture events;
  {
    LoopbackServer server([](PeerConnection& c) {
      c.Write("220 ready\r\n");
      c.ReadLine();
      c.Write("250 OK\r\n");
      c.ReadLine();
      c.Close();
    });
    kelvor::Smtp smtp("127.0.0.1", server.Port(), nullptr, kUnhurried);
    smtp.SetFrom("a@x.test");
    smtp.SetTo({"b@y.test"});
    smtp.SetSubject("s");
    smtp.SetBody("body");
    EXPECT_EQ(ThrownBy([&] { smtp.SendMail(); }),
              "no response from server (the server closed the connection)");
  }
  {
    LoopbackServer server([](PeerConnection& c) {
      c.Write("+OK ready\r\n");
      for (std::string line; !(line = c.ReadLine()).empty();) {
        if (line.starts_with("LIST")) return c.Close();
        c.Write("+OK\r\n");
      }
    });
    kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, kUnhurried);
    EXPECT_EQ(ThrownBy([&] { pop3.List(); }),
              "no response from server (the server closed the connection)");
  }
  EXPECT_FALSE(events.Next(300));
}

}  // namespace
