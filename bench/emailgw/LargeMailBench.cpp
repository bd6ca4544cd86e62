// Mails at the SMTP listener's 10 MiB limit, one of each nesting, sent to the listener whose
// receiver parses them as the gateway does (CEmailFieldExtractor): the time from the first
// byte sent to the answer, and the memory the process needed beyond what it held before
// (peak_MiB, and peak_x_size: that peak over the mail's size). The peak is the resident-set
// high-water mark, reset before each mail (/proc/self/clear_refs); large blocks are mapped and
// unmapped one by one (a fixed mmap threshold) and freed memory is handed back before each
// mail, so that memory freed by one mail does not hide the next one's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/smtplistener/SmtpServer.h"

namespace {

using emailgw::smtplistener::SmtpServer;

constexpr size_t kLimit = 10u << 20;

class ParsingListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  std::atomic<size_t> textSize{0};
  HRESULT OnEmailReceived(const std::string&, const std::string& message) override {
    const CEmailFieldExtractor email(message, nullptr);
    textSize = email.GetTextBody().size();
    return S_OK;
  }
};

// One SMTP session that sends one mail and waits for its answer.
void SendMail(int port, const std::string& mail) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect");
  std::string buffer;
  // The last line of the next reply ("250 ok", after any "250-" lines).
  const auto reply = [&] {
    for (;;) {
      const size_t end = buffer.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (line.size() < 4 || line[3] != '-') return line;
        continue;
      }
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("read");
      buffer.append(chunk, static_cast<size_t>(n));
    }
  };
  const auto send = [&](const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
      if (n <= 0) throw std::runtime_error("write");
      sent += static_cast<size_t>(n);
    }
  };
  reply();  // greeting
  for (const char* command : {"EHLO bench.test\r\n", "MAIL FROM:<f@example.com>\r\n",
                              "RCPT TO:<4912345678@gw.test>\r\n", "DATA\r\n"}) {
    send(command);
    reply();
  }
  send(mail + (mail.ends_with("\r\n") ? "" : "\r\n") + ".\r\n");
  const std::string answer = reply();
  send("QUIT\r\n");
  close(fd);
  if (!answer.starts_with("250")) throw std::runtime_error("mail refused: " + answer);
}

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
long StatusKb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

// A chain of `level` as deep as the limit allows (some 200,000 levels), under a mail's own
// headers, the forwarded text at its bottom.
std::string Chain(const std::string& level) {
  std::string mail = "From: f@example.com\r\nTo: 4912345678@gw.test\r\nSubject: chain\r\n";
  const std::string inner = "From: i@example.com\r\nSubject: inner\r\n\r\ninner\r\n";
  while (mail.size() + level.size() + inner.size() + 1000 < kLimit) mail += level;
  return mail + inner;
}

std::string Mail(int64_t kind) {
  using namespace emailgw::testing;
  switch (kind) {
    case 0:
      return "From: f@example.com\r\nTo: 4912345678@gw.test\r\nSubject: plain\r\n\r\n" +
             std::string(kLimit - 1000, 'a') + "\r\n";
    case 1:
      return NestedAlternativeMail(130000, "4912345678@gw.test");
    case 2:
      return ForwardedMail(327000, "4912345678@gw.test", "inner");
    case 3:
      return ForwardedMail(327000, "4912345678@gw.test", "inner", "my words");
    case 4:
      return AlternatingNestedMail(98000, "4912345678@gw.test", "inner");
    case 5:
      return Chain("MIME-Version: 1.0\r\nContent-Type:  message/rfc822\r\n\r\n");
    case 6:
      return Chain(
          "Content-Type: multipart/mixed; boundary = \"b\"\r\n\r\n--b\r\n"
          "Content-Type: message/rfc822\r\n\r\n");
    default:
      return Chain(
          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          "Content-Type: message/rfc822\r\n\r\n");
  }
}

void BM_LargeMailAnswered(benchmark::State& state) {
  static const char* const kKinds[] = {"plain text",
                                       "multipart/alternative nested",
                                       "message/rfc822 chain",
                                       "rfc822 chain with own text",
                                       "multipart and rfc822 alternating",
                                       "rfc822 chain with own headers, blank in its type",
                                       "rfc822 in multipart/mixed, blanks around boundary '='",
                                       "rfc822 in multipart/mixed"};
  state.SetLabel(kKinds[state.range(0)]);
  const std::string mail = Mail(state.range(0));
  if (mail.size() >= kLimit) {
    state.SkipWithError("the mail is over the listener's limit");
    return;
  }
  auto listener = std::make_shared<ParsingListener>();
  SmtpServer server;
  server.SetListener(listener);
  (void)server.SetPort(0);
  server.SetAddress("127.0.0.1");
  (void)server.Start();
  if (!server.IsRunning()) {
    state.SkipWithError(server.GetStatus().c_str());
    return;
  }
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  double peakKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    state.ResumeTiming();
    SendMail(server.GetPort(), mail);
    state.PauseTiming();
    peakKb = std::max(peakKb, static_cast<double>(StatusKb("VmHWM") - before));
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peakKb / 1024;
  state.counters["peak_x_size"] = peakKb * 1024 / static_cast<double>(mail.size());
  state.counters["text_bytes"] = static_cast<double>(listener->textSize.load());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_LargeMailAnswered)
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
