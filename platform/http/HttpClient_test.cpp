#include "platform/http/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http/InternetErrors.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using platform::http::AccessType;
using platform::http::Connection;
using platform::http::RequestStage;
using platform::http::SessionSettings;
using testpeers::LoopbackServer;
using testpeers::PeerConnection;

SessionSettings Direct() {
  SessionSettings s;
  s.userAgent = "Orvani";
  s.timeouts = {2000, 5000};
  return s;
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CrackUrl, SplitsHostPortPathAndQuery) {
  platform::http::UrlParts p;
  ASSERT_EQ(platform::http::CrackUrl("https://gw.example.org/send/sms.cgi?to=44%201&x=2", p),
            ERROR_SUCCESS);
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.host, "gw.example.org");
  EXPECT_EQ(p.port, 443);
  EXPECT_EQ(p.path, "/send/sms.cgi");
  EXPECT_EQ(p.extra, "?to=44%201&x=2");
  ASSERT_EQ(platform::http::CrackUrl("http://[::1]:8080", p), ERROR_SUCCESS);
  EXPECT_EQ(p.host, "[::1]");
  EXPECT_EQ(p.port, 8080);
  EXPECT_EQ(p.path, "/");
  EXPECT_EQ(p.extra, "");
  EXPECT_EQ(p.user, "");
  EXPECT_EQ(p.password, "");
  // The user part, decoded.
  ASSERT_EQ(platform::http::CrackUrl("http://gw%20user:p%3Aw%40d@127.0.0.1:81/in", p),
            ERROR_SUCCESS);
  EXPECT_EQ(p.user, "gw user");
  EXPECT_EQ(p.password, "p:w@d");
  EXPECT_EQ(p.host, "127.0.0.1");
  EXPECT_EQ(p.port, 81);
}

TEST(CrackUrl, RefusesOtherSchemesAndJunk) {
  platform::http::UrlParts p;
  EXPECT_EQ(platform::http::CrackUrl("ftp://127.0.0.1/file", p),
            ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(platform::http::CrackUrl("file:///etc/passwd", p), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(platform::http::CrackUrl("no scheme here", p), ERROR_INTERNET_INVALID_URL);
}

TEST(HttpConnection, GetSendsExactRequestAndReadsBinaryBodyWhole) {
  std::string body;
  for (int i = 0; i < 130; ++i) body += static_cast<char>(i % 7 == 0 ? '\0' : 'a' + i % 26);
  std::string request;
  LoopbackServer server([&](PeerConnection& c) {
    request = c.ReadHttpRequest();
    c.Write(Reply(body));
  });
  Connection connection(Direct(), "127.0.0.1", server.Port());
  std::string reply;
  auto r = connection.SendRequest("http", "GET", "/cgi/run?a=1", "", "", reply);
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_EQ(reply, body);
  EXPECT_EQ(request,
            "GET /cgi/run?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                "\r\nUser-Agent: Orvani\r\nAccept: */*\r\n\r\n");
}

TEST(HttpConnection, PostSendsHeadersAndBodyAndReturnsErrorPages) {
  std::string request;
  LoopbackServer server([&](PeerConnection& c) {
    request = c.ReadHttpRequest();
    c.Write("HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\nfault");
  });
  Connection connection(Direct(), "127.0.0.1", server.Port());
  std::string reply;
  auto r =
      connection.SendRequest("http", "POST", "/sms",
                             "Content-Type: application/x-www-form-urlencoded", "a=1&b=%20", reply);
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(reply, "fault");
  EXPECT_EQ(request, "POST /sms HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                         "\r\nUser-Agent: Orvani\r\nAccept: */*\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 9\r\n\r\na=1&b=%20");
}

TEST(HttpConnection, ProxyGetsAbsoluteRequestWithCredentials) {
  std::string request;
  LoopbackServer proxy([&](PeerConnection& c) {
    request = c.ReadHttpRequest();
    c.Write(Reply("via proxy"));
  });
  SessionSettings s = Direct();
  s.access = AccessType::Proxy;
  s.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
  s.proxyUsername = "pu";
  s.proxyPassword = "pw";
  Connection connection(s, "gateway.invalid", 8080);
  std::string reply;
  auto r = connection.SendRequest("http", "GET", "/x?y=1", "", "", reply);
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_EQ(reply, "via proxy");
  // base64("pu:pw") = cHU6cHc=
  EXPECT_EQ(request,
            "GET http://gateway.invalid:8080/x?y=1 HTTP/1.1\r\nHost: gateway.invalid:8080\r\n"
            "Proxy-Authorization: Basic cHU6cHc=\r\nUser-Agent: Orvani\r\nAccept: */*\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpConnection, TotalTimeoutFiresOnSilentServer) {
  LoopbackServer server([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.WaitForPeerClose(10000);
  });
  SessionSettings s = Direct();
  s.timeouts = {2000, 300};
  Connection connection(s, "127.0.0.1", server.Port());
  std::string reply;
  auto start = std::chrono::steady_clock::now();
  auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(r.error, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(r.stage, RequestStage::Send);
}

TEST(HttpConnection, TimeoutWhileReadingBodyIsReadStage) {
  LoopbackServer server([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    c.WaitForPeerClose(60000);
  });
  SessionSettings s = Direct();
  // The time-out must come after the server's head: a try whose time-out came first (a loaded
  // machine let the server's thread wait) is made again with twice the time.
  platform::http::RequestResult r;
  for (uint32_t totalMs = 300; totalMs <= 38400; totalMs *= 2) {
    s.timeouts = {2000, totalMs};
    Connection connection(s, "127.0.0.1", server.Port());
    std::string reply;
    r = connection.SendRequest("http", "GET", "/", "", "", reply);
    if (r.stage != RequestStage::Send) break;
  }
  EXPECT_EQ(r.error, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(r.stage, RequestStage::Read);
}

// A listener whose accept queue is full drops further SYNs, so a connect hangs.
TEST(HttpConnection, ConnectTimeoutFires) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(f, reinterpret_cast<sockaddr*>(&addr), len);
    fillers.push_back(f);
  }
  SessionSettings s = Direct();
  s.timeouts = {300, 20000};
  Connection connection(s, "127.0.0.1", ntohs(addr.sin_port));
  std::string reply;
  auto start = std::chrono::steady_clock::now();
  auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(r.error, ERROR_INTERNET_TIMEOUT) << r.detail;
  for (int f : fillers) close(f);
  close(listener);
}

TEST(HttpConnection, HttpsSpeaksTlsOnAnyPort) {
  std::string firstByte;
  LoopbackServer server([&](PeerConnection& c) { firstByte = c.ReadExact(1); });
  Connection connection(Direct(), "127.0.0.1", server.Port());
  std::string reply;
  auto r = connection.SendRequest("https", "GET", "/", "", "", reply);
  EXPECT_NE(r.error, ERROR_SUCCESS);
  EXPECT_EQ(firstByte, "\x16");  // a TLS handshake record
}

TEST(HttpConnection, RedirectToOtherSchemeIsRefused) {
  LoopbackServer server([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
  });
  Connection connection(Direct(), "127.0.0.1", server.Port());
  std::string reply;
  auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
  EXPECT_EQ(r.error, ERROR_INTERNET_UNRECOGNIZED_SCHEME) << r.detail;
}

// Writes `unit` again and again, `total` bytes at most (fewer once the client has gone).
void Stream(PeerConnection& c, const std::string& unit, size_t total) {
  std::string block;
  while (block.size() < 64 * 1024) block += unit;
  for (size_t sent = 0; sent < total; sent += block.size()) c.Write(block);
}

TEST(HttpConnection, AReplyLongerThanTheSessionsCapEndsTheRequest) {
  // A reply was read whole: a gateway or script URL that sent 1 GB took 2 GB of memory.
  constexpr size_t kCap = 1024 * 1024;
  const struct {
    const char* name;
    std::function<void(PeerConnection&)> reply;
  } cases[] = {
      {"announced",
       [](PeerConnection& c) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n");
         Stream(c, "a", 3 * kCap);
       }},
      {"endless",
       [](PeerConnection& c) {
         c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         Stream(c, "a", 64 * kCap);
       }},
      {"chunked",
       [](PeerConnection& c) {
         c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         Stream(c, "10\r\n0123456789abcdef\r\n", 64 * kCap);
       }},
  };
  for (const auto& test : cases) {
    LoopbackServer server([&](PeerConnection& c) {
      c.ReadHttpRequest();
      test.reply(c);
    });
    SessionSettings s = Direct();
    s.maxReplyBytes = kCap;
    Connection connection(s, "127.0.0.1", server.Port());
    std::string reply;
    auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
    EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER) << test.name << ": " << r.detail;
    EXPECT_EQ(r.stage, RequestStage::Read) << test.name;
    EXPECT_EQ(r.reason, "reply larger than 1048576 bytes") << test.name;
    EXPECT_LE(reply.size(), kCap) << test.name;
  }

  // Exactly the cap is still a reply.
  LoopbackServer server([&](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write(Reply(std::string(kCap, 'b')));
  });
  SessionSettings s = Direct();
  s.maxReplyBytes = kCap;
  Connection connection(s, "127.0.0.1", server.Port());
  std::string reply;
  auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
  EXPECT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_EQ(reply.size(), kCap);
}

TEST(HttpConnection, TheTotalTimeoutHoldsWhileAReplyDrips) {
  LoopbackServer server([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 3000; ++i) {  // a minute
      c.Write("x");
      if (c.WaitForPeerClose(20)) return;
    }
  });
  SessionSettings s = Direct();
  s.timeouts = {2000, 500};
  Connection connection(s, "127.0.0.1", server.Port());
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  auto r = connection.SendRequest("http", "GET", "/", "", "", reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.error, ERROR_INTERNET_TIMEOUT) << r.detail;
}

// A server that answers every request with `reply` and keeps the request lines it got.
struct RecordingServer {
  explicit RecordingServer(std::function<std::string(const std::string& request)> reply)
      : server([this, reply](PeerConnection& c) {
          for (std::string request; !(request = c.ReadHttpRequest()).empty();) {
            {
              std::lock_guard<std::mutex> hold(lock);
              requests.push_back(request);
            }
            c.Write(reply(request));
          }
        }) {}
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }
  std::mutex lock;
  std::vector<std::string> requests;
  LoopbackServer server;
};

std::string RedirectTo(int status, const std::string& target) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + target +
         "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpConnection, SameServerRedirectsStayOnTheRequestsSchemeHostAndPort) {
  RecordingServer elsewhere([](const std::string&) { return Reply("elsewhere"); });
  const std::string other = "http://127.0.0.1:" + std::to_string(elsewhere.server.Port()) + "/x";
  uint16_t port = 0;
  RecordingServer gateway([&](const std::string& request) {
    const std::string here = "127.0.0.1:" + std::to_string(port);
    if (request.starts_with("POST /other ")) return RedirectTo(307, other);
    if (request.starts_with("POST /https ")) return RedirectTo(308, "https://" + here + "/x");
    if (request.starts_with("POST /moved ")) return RedirectTo(307, "/new?a=1");
    if (request.starts_with("POST /seen ")) return RedirectTo(303, "http://" + here + "/done");
    if (request.starts_with("POST /loop ")) return RedirectTo(302, "/loop");
    if (request.starts_with("GET /loop ")) return RedirectTo(302, "/loop");
    return Reply("here");
  });
  port = gateway.server.Port();
  SessionSettings s = Direct();
  s.redirects = platform::http::Redirects::SameServer;
  Connection connection(s, "127.0.0.1", port);
  std::string reply;

  // Elsewhere (another port, another scheme): not followed, the target named.
  for (const std::string path : {"/other", "/https"}) {
    auto r = connection.SendRequest("http", "POST", path, "", "password=secret", reply);
    EXPECT_EQ(r.error, ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION) << path;
    EXPECT_EQ(r.stage, RequestStage::Send) << path;
    EXPECT_EQ(r.reason,
              "redirect to " +
                  (path == "/other" ? other : "https://127.0.0.1:" + std::to_string(port) + "/x") +
                  " not followed")
        << path;
  }
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the form went to another server";

  // On the same server: 307 asks again with the body, 303 with GET.
  auto r = connection.SendRequest("http", "POST", "/moved", "", "a=b", reply);
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_EQ(reply, "here");
  EXPECT_EQ(gateway.Requests().back().substr(0, gateway.Requests().back().find("\r\n")),
            "POST /new?a=1 HTTP/1.1");
  EXPECT_TRUE(gateway.Requests().back().ends_with("\r\n\r\na=b"));
  r = connection.SendRequest("http", "POST", "/seen", "", "a=b", reply);
  ASSERT_EQ(r.error, ERROR_SUCCESS) << r.detail;
  EXPECT_TRUE(gateway.Requests().back().starts_with("GET /done HTTP/1.1\r\n"));

  // Round and round: ends after 10 hops.
  r = connection.SendRequest("http", "POST", "/loop", "", "a=b", reply);
  EXPECT_EQ(r.error, ERROR_HTTP_REDIRECT_FAILED) << r.detail;
}

}  // namespace
