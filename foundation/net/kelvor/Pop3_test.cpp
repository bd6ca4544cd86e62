/*
 * Runs the POP3 client against loopback servers that play a fixed dialogue, and checks what its
 * calls return or the text of the exception they throw. Scripted builds the usual server: it
 * accepts the login, then sends one prepared reply per command. Tests that need silence or a
 * refused login bring their own handler. The server is created before the client, because the
 * client's constructor already connects and logs in. The last test checks the buffered reads of
 * the socket underneath.
 */
#include "foundation/net/kelvor/Pop3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/net/kelvor/ThrownBy_testing.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using testpeers::LoopbackServer;
using testpeers::PeerConnection;

// The values are milliseconds in the order connect, overall, no data, write.
kelvor::SocketTimeouts Fast() { return {3000, 3000, 3000, 3000}; }

// A server that greets, takes any USER and PASS, and then answers each command from `script`
// (a command's reply written as given, and the connection closed after a reply that ends in
// "<close>"; a missing command closes the connection).
LoopbackServer::Handler Scripted(std::map<std::string, std::string> script) {
  // The script is captured by value, since the handler runs after this function has returned.
  return [script](PeerConnection& c) {
    c.Write("+OK ready\r\n");
    // ReadLine keeps the line end, so even a blank line is not empty; an empty string means
    // nothing more came and ends the dialogue.
    for (std::string line; !(line = c.ReadLine()).empty();) {
      // The command ends at a blank or at the line end: "USER u\r\n" gives "USER" and "LIST\r\n"
      // gives "LIST".
      std::string command = line.substr(0, line.find_first_of(" \r"));
      if (command == "USER" || command == "PASS") {
        c.Write("+OK\r\n");
        continue;
      }
      auto it = script.find(command);
      if (it == script.end()) return c.Close();
      if (it->second.ends_with("<close>")) {
        // 7 is the length of "<close>"; the marker itself is not sent.
        c.Write(it->second.substr(0, it->second.size() - 7));
        return c.Close();
      }
      c.Write(it->second);
    }
  };
}

using kelvor::testing::ThrownBy;

TEST(Pop3, ConnectionDroppedInRetrieveFailsTheRetrieve) {
  // The server sends half a message and closes.
  LoopbackServer server(
      Scripted({{"LIST", "+OK\r\n1 30\r\n.\r\n"}, {"RETR", "+OK\r\nSubject: half\r\n<close>"}}));
  kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, Fast());
  auto list = pop3.List();
  ASSERT_EQ(list, (std::vector<kelvor::Pop3::Entry>{{1, 30}}));
  // The reply to RETR breaks off without the terminating "." line, so the client is still reading
  // when the connection ends and must throw instead of returning the half message.
  EXPECT_EQ(ThrownBy([&] { pop3.Retrieve(list[0]); }),
            "no response from server (the server closed the connection)");
}

TEST(Pop3, SilentServerEndsAtTheOverallTimeout) {
  LoopbackServer server([](PeerConnection& c) { c.WaitForPeerClose(10000); });
  EXPECT_EQ(
      ThrownBy([&] {
        // The overall limit of 200 ms runs out long before the 3000 ms without data, and the
        // server holds on for 10 s, so the text has to name the overall time-out.
        kelvor::Pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, {3000, 200, 3000, 3000});
      }),
      "socket read failed (Overall Timeout)");
}

TEST(Pop3, StopRequestEndsAWaitForASilentServer) {
  LoopbackServer server([](PeerConnection& c) { c.WaitForPeerClose(20000); });
  platform::sync::StopRequest stop;
  std::thread stopper([&] {
    // The pause gives the constructor time to connect and start waiting for the greeting, so that
    // the stop meets a wait in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Request();
  });
  // Time-outs far beyond the test's own limit: only the stop can end the wait.
  kelvor::SocketTimeouts slow{600000, 600000, 600000, 600000};
  EXPECT_EQ(ThrownBy([&] {
              kelvor::Pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, slow, &stop);
            }),
            "socket operation stopped (Interrupted system call)");
  // A std::thread destroyed while still joinable ends the process, and the thread uses `stop`, so
  // it is joined before either leaves scope.
  stopper.join();
}

TEST(Pop3, ReplyIsGoodOnlyWhenItStartsWithOk) {
  LoopbackServer server([](PeerConnection& c) {
    c.Write("+OK ready\r\n");
    c.ReadLine();
    c.Write("+OK\r\n");
    c.ReadLine();
    // "+OK" stands inside the refusal but not at its start, so a client that merely searched the
    // reply for it would accept this login.
    c.Write("-ERR not +OK\r\n");
  });
  testpeers::TempDir dir;
  CLogFile log(dir.Path() + "/trace.log");
  try {
    kelvor::Pop3 pop3("127.0.0.1", server.Port(), "user", "Secret-Word", &log, 2, Fast());
    FAIL() << "login accepted";
  } catch (const kelvor::SocketException& e) {
    EXPECT_STREQ(e.what(), "Pop3::Pop3 (Cmd=PASS,Rsp=-ERR not +OK,HR=0)");
    // The exception text drops the line end, while the attached reply keeps it.
    EXPECT_EQ(e.GetReply(), "-ERR not +OK\r\n");
  }
  std::ifstream in(dir.Path() + "/trace.log");
  std::stringstream trace;
  trace << in.rdbuf();
  EXPECT_NE(trace.str().find("TX: PASS ****"), std::string::npos);
  EXPECT_EQ(trace.str().find("Secret-Word"), std::string::npos);
}

TEST(Pop3, UidlListsTheUniqueIdsAndAServerWithoutItRefuses) {
  LoopbackServer server(
      Scripted({{"UIDL", "+OK\r\n1 whq.tsw0\r\n2  <id-2>\r\n.\r\n"}, {"QUIT", "+OK\r\n"}}));
  kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, Fast());
  EXPECT_EQ(pop3.Uidl(),
            (std::vector<std::pair<int, std::string>>{{1, "whq.tsw0"}, {2, "<id-2>"}}));
  // The script has no QUIT, so the server just closes when the client's destructor sends one; that
  // failure does not reach the test.
  LoopbackServer without(Scripted({{"UIDL", "-ERR unknown command\r\n"}}));
  kelvor::Pop3 old("127.0.0.1", without.Port(), "u", "p", nullptr, 1, Fast());
  EXPECT_EQ(ThrownBy([&] { old.Uidl(); }), "Pop3::Uidl (Cmd=UIDL,Rsp=-ERR unknown command,HR=0)");
}

TEST(Pop3, RetrieveReadsToTheEndLineAndUnstuffsDots) {
  // LIST's size is wrong on purpose: the message is read to its end line all the same.
  const std::string body = "Subject: s\r\n\r\n..leading dot\r\n...two\r\n.\r\n";
  LoopbackServer server(Scripted({{"LIST", "+OK\r\n1 5\r\n.\r\n"},
                                  {"RETR", "+OK\r\n" + body},
                                  {"DELE", "+OK\r\n"},
                                  {"QUIT", "+OK bye\r\n"}}));
  kelvor::Pop3 pop3("127.0.0.1", server.Port(), "u", "p", nullptr, 1, Fast());
  auto list = pop3.List();
  // One leading dot goes from each stuffed line: "..leading dot" becomes ".leading dot" and
  // "...two" becomes "..two". The single "." that ends the message is not part of the result.
  EXPECT_EQ(pop3.Retrieve(list[0]), "Subject: s\r\n\r\n.leading dot\r\n..two\r\n");
  pop3.Delete(1);
  pop3.Disconnect();
  EXPECT_FALSE(pop3.IsConnected());
}

TEST(Socket, ReadBytesTakesTheBufferFirstThenTheRest) {
  LoopbackServer server([](PeerConnection& c) {
    c.Write("line one\nABC");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Write("DEFG-after");
    c.WaitForPeerClose(5000);
  });
  kelvor::Socket socket(Fast());
  socket.Connect("127.0.0.1", server.Port());
  std::string first = socket.Response("\n");
  // The first chunk may or may not have brought "ABC" along; either way the bytes are the same.
  EXPECT_EQ(first, "line one\n");
  // Three bytes may already lie in the buffer behind "line one\n"; the other four come with the
  // second write, 50 ms later.
  EXPECT_EQ(socket.ReadBytes(7), "ABCDEFG");
  EXPECT_EQ(socket.ReadBytes(6), "-after");
}

}  // namespace
