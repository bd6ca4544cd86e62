#include "foundation/net/CHTTPConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "foundation/errors/CGeneralException.h"
#include "platform/http/InternetErrors.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using testpeers::LoopbackServer;
using testpeers::PeerConnection;

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers every request of a connection with "<n>:<request line>" until the peer closes.
struct EchoServer {
  std::atomic<int> closedConnections{0};
  LoopbackServer server{[this](PeerConnection& c) {
    for (int n = 1;; ++n) {
      std::string request = c.ReadHttpRequest();
      if (request.empty()) break;
      c.Write(Reply(std::to_string(n) + ":" + request.substr(0, request.find('\r'))));
    }
    ++closedConnections;
  }};
  std::string Url(const char* host, const char* path) const {
    return std::string("http://") + host + ":" + std::to_string(server.Port()) + path;
  }
};

void ExpectHttpError(const std::function<void()>& call, const std::string& message, DWORD error) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const CHTTPException& e) {
    EXPECT_EQ(e.GetDescription(), message);
    EXPECT_EQ(e.GetCode(), HRESULT_FROM_WIN32(error));
  }
}

class CHTTPConnectionTest : public testing::Test {
 protected:
  // Time-outs that none of these exchanges meets, however loaded the machine.
  CHTTPConnectionTest() : http({60000, 60000}) {
    http.SetProxyUsernameAndPassword(false, false, "", "", "");
  }
  CHTTPConnection http;
};

TEST_F(CHTTPConnectionTest, PostSendsFormAndReturnsBinaryReplyWhole) {
  std::string body(120, 'x');
  body[3] = '\0';
  body[60] = '\0';
  std::promise<std::string> request;
  LoopbackServer server([&](PeerConnection& c) {
    request.set_value(c.ReadHttpRequest());
    c.Write(Reply(body));
  });
  std::string port = std::to_string(server.Port());
  EXPECT_EQ(http.HTTPPost("http://127.0.0.1:" + port + "/gw/send.asp?v=2", "to=441&msg=hi%21"),
            body);
  EXPECT_EQ(request.get_future().get(),
            "POST /gw/send.asp?v=2 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nUser-Agent: Orvani\r\nAccept: */*\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n\r\n"
                "to=441&msg=hi%21");
}

TEST_F(CHTTPConnectionTest, ReusesConnectionUntilHostChanges) {
  EchoServer echo;
  EXPECT_EQ(http.HTTPGet(echo.Url("127.0.0.1", "/a")), "1:GET /a HTTP/1.1");
  EXPECT_EQ(http.HTTPGet(echo.Url("127.0.0.1", "/b?c=d")), "2:GET /b?c=d HTTP/1.1");
  EXPECT_EQ(echo.server.AcceptedCount(), 1);
  // Same address under another name: a new connection, the first one closed.
  EXPECT_EQ(http.HTTPGet(echo.Url("localhost", "/e")), "1:GET /e HTTP/1.1");
  EXPECT_EQ(echo.server.AcceptedCount(), 2);
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return echo.closedConnections != 0; }));
  EXPECT_EQ(echo.closedConnections, 1);
}

TEST_F(CHTTPConnectionTest, FailedConnectLeavesNoConnectionBehind) {
  EchoServer echo;
  EXPECT_EQ(http.HTTPGet(echo.Url("127.0.0.1", "/")), "1:GET / HTTP/1.1");
  uint16_t dead = testpeers::UnusedLoopbackPort();
  ExpectHttpError([&] { http.HTTPGet("http://127.0.0.1:" + std::to_string(dead) + "/"); },
                  "CHTTPConnection::HTTPRequest - HttpSendRequest Failed",
                  ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_TRUE(http.IsOpen());
  EXPECT_EQ(http.HTTPGet(echo.Url("127.0.0.1", "/")), "1:GET / HTTP/1.1");
  EXPECT_EQ(echo.server.AcceptedCount(), 2);
}

TEST_F(CHTTPConnectionTest, RefusesSchemesOtherThanHttp) {
  ExpectHttpError([&] { http.HTTPGet("ftp://127.0.0.1/file"); },
                  "CHTTPConnection::HTTPRequest - InternetCrackUrl Failed",
                  ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME),
            static_cast<HRESULT>(0x80072EE6));
}

TEST_F(CHTTPConnectionTest, ClosedObjectFailsUntilReopened) {
  EchoServer echo;
  http.Close();
  EXPECT_FALSE(http.IsOpen());
  ExpectHttpError([&] { http.HTTPGet(echo.Url("127.0.0.1", "/")); },
                  "CHTTPConnection::HTTPRequest - InternetConnection Failed", ERROR_INVALID_HANDLE);
  std::promise<std::string> request;
  LoopbackServer proxy([&](PeerConnection& c) {
    request.set_value(c.ReadHttpRequest());
    c.Write(Reply("proxied"));
  });
  http.SetProxyUsernameAndPassword(false, true, "127.0.0.1:" + std::to_string(proxy.Port()), "",
                                   "");
  EXPECT_TRUE(http.IsOpen());
  EXPECT_EQ(http.HTTPGet("http://sms.gateway.invalid/s?x=1"), "proxied");
  EXPECT_EQ(request.get_future().get(),
            "GET http://sms.gateway.invalid/s?x=1 HTTP/1.1\r\nHost: sms.gateway.invalid\r\n"
            "User-Agent: Orvani\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST_F(CHTTPConnectionTest, LastStatusIsTheFinalReplysAndZeroAfterAFailure) {
  EXPECT_EQ(http.GetLastStatus(), 0);
  LoopbackServer server([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy");
  });
  EXPECT_EQ(http.HTTPPost("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "a=1"),
            "busy");
  EXPECT_EQ(http.GetLastStatus(), 503);
  EXPECT_THROW(
      http.HTTPGet("http://127.0.0.1:" + std::to_string(testpeers::UnusedLoopbackPort()) + "/"),
      CHTTPException);
  EXPECT_EQ(http.GetLastStatus(), 0);
}

TEST_F(CHTTPConnectionTest, RepliesOverOneMebibyteAndRefusedRedirectsFailWithTheirReason) {
  // A reply was read whole, however long: a script URL that sent 1 GB took 2 GB of memory.
  LoopbackServer big([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write(Reply(std::string(CHTTPConnection::kMaxReplyBytes + 1, 'a')));
  });
  ExpectHttpError(
      [&] { http.HTTPGet("http://127.0.0.1:" + std::to_string(big.Port()) + "/"); },
      "CHTTPConnection::HTTPRequest - InternetReadFile Failed (reply larger than 1048576 bytes)",
      ERROR_INSUFFICIENT_BUFFER);

  LoopbackServer moved([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 307 Moved\r\nLocation: http://192.0.2.1/take\r\nContent-Length: 0\r\n\r\n");
  });
  http.SetRedirects(platform::http::Redirects::SameServer);
  http.SetProxyUsernameAndPassword(false, false, "", "", "");
  ExpectHttpError(
      [&] { http.HTTPPost("http://127.0.0.1:" + std::to_string(moved.Port()) + "/", "a=1"); },
      "CHTTPConnection::HTTPRequest - HttpSendRequest Failed (redirect to http://192.0.2.1/take "
      "not followed)",
      ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION);
}

// The HTTP gateway's URL with a user part: the user part was dropped, so a gateway behind HTTP
// authentication answered 401. It goes as basic authentication to that server only (a redirect
// to another one goes without it), and a refused redirect is named without a user part.
TEST_F(CHTTPConnectionTest, AUrlsUserPartIsBasicAuthenticationForItsServerOnly) {
  std::promise<std::string> second;
  LoopbackServer other([&](PeerConnection& c) {
    second.set_value(c.ReadHttpRequest());
    c.Write(Reply("taken"));
  });
  std::promise<std::string> first;
  LoopbackServer gateway([&](PeerConnection& c) {
    first.set_value(c.ReadHttpRequest());
    c.Write("HTTP/1.1 307 Moved\r\nLocation: http://127.0.0.1:" + std::to_string(other.Port()) +
            "/next\r\nContent-Length: 0\r\n\r\n");
  });
  EXPECT_EQ(
      http.HTTPPost(
          "http://gw%20user:pa%3Ass@127.0.0.1:" + std::to_string(gateway.Port()) + "/send", "a=1"),
      "taken");
  const std::string request = first.get_future().get();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /send HTTP/1.1");
  EXPECT_NE(request.find("\r\nAuthorization: Basic Z3cgdXNlcjpwYTpzcw==\r\n"), std::string::npos)
      << request;
  const std::string next = second.get_future().get();
  EXPECT_EQ(next.find("Authorization"), std::string::npos) << next;

  LoopbackServer moved([](PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write(
        "HTTP/1.1 307 Moved\r\nLocation: http://u:S3cret@192.0.2.1/take\r\nContent-Length: "
        "0\r\n\r\n");
  });
  http.SetRedirects(platform::http::Redirects::SameServer);
  http.SetProxyUsernameAndPassword(false, false, "", "", "");
  ExpectHttpError(
      [&] { http.HTTPPost("http://127.0.0.1:" + std::to_string(moved.Port()) + "/", "a=1"); },
      "CHTTPConnection::HTTPRequest - HttpSendRequest Failed (redirect to "
      "http://***@192.0.2.1/take not followed)",
      ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION);
}

}  // namespace
