// The outgoing clients against peers that never stop sending: an endless POP3 greeting line, an
// endless POP3 message, an endless SMTP reply line and an endless HTTP reply body, each streamed
// on loopback as fast as the client reads. Each exchange must fail at its limit; the counters
// give the time it took and the process's peak resident memory so far (peak_rss_MB), which must
// stay under 100 MB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <functional>
#include <string>

#include "foundation/net/CHTTPConnection.h"
#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/SocketException.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using testpeers::LoopbackServer;
using testpeers::PeerConnection;

// Sends `head`, then `unit` again and again until the client has gone.
LoopbackServer::Handler Endless(std::function<void(PeerConnection&)> before, std::string unit) {
  return [before, unit](PeerConnection& c) {
    before(c);
    std::string block;
    while (block.size() < 256 * 1024) block += unit;
    while (!c.WaitForPeerClose(0)) c.Write(block);
  };
}

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Run(benchmark::State& state, LoopbackServer::Handler peer,
         const std::function<void(uint16_t port)>& exchange) {
  LoopbackServer server(std::move(peer));
  for (auto _ : state) {
    bool failed = false;
    try {
      exchange(server.Port());
    } catch (const std::exception&) {
      failed = true;
    }
    if (!failed) state.SkipWithError("the exchange did not fail");
  }
  state.counters["peak_rss_MB"] = PeakRssMB();
}

const kelvor::SocketTimeouts kTimeouts{5000, 60000, 30000, 30000};

void Pop3Login(PeerConnection& c) {
  c.Write("+OK ready\r\n");
  c.ReadLine();
  c.Write("+OK\r\n");
  c.ReadLine();
  c.Write("+OK\r\n");
}

void BM_Pop3EndlessGreetingLine(benchmark::State& state) {
  Run(state, Endless([](PeerConnection& c) { c.Write("+OK "); }, "a"),
      [](uint16_t port) { kelvor::Pop3("127.0.0.1", port, "u", "p", nullptr, 1, kTimeouts); });
}

void BM_Pop3EndlessMessage(benchmark::State& state) {
  Run(state,
      Endless(
          [](PeerConnection& c) {
            Pop3Login(c);
            c.ReadLine();  // RETR
            c.Write("+OK\r\n");
          },
          "Subject: again and again\r\n"),
      [](uint16_t port) {
        kelvor::Pop3 pop3("127.0.0.1", port, "u", "p", nullptr, 1, kTimeouts);
        pop3.Retrieve({1, 100});
      });
}

void BM_SmtpEndlessReplyLine(benchmark::State& state) {
  Run(state, Endless([](PeerConnection& c) { c.Write("220 "); }, "a"),
      [](uint16_t port) { kelvor::Smtp("127.0.0.1", port, nullptr, kTimeouts); });
}

void BM_HttpEndlessBody(benchmark::State& state) {
  Run(state,
      Endless(
          [](PeerConnection& c) {
            c.ReadHttpRequest();
            c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
          },
          "a"),
      [](uint16_t port) {
        CHTTPConnection http({5000, 60000});
        http.SetProxyUsernameAndPassword(false, false, "", "", "");
        http.HTTPGet("http://127.0.0.1:" + std::to_string(port) + "/");
      });
}

}  // namespace

BENCHMARK(BM_Pop3EndlessGreetingLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pop3EndlessMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtpEndlessReplyLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpEndlessBody)->Unit(benchmark::kMillisecond);
