// Mails at the SMTP listener's 10 MiB limit, one of each shape, through the gateway's road of
// SMTP mode: the listener, the SMTP connector and the e-mail-to-SMS processor, whose client
// object only counts what it is given. Two figures:
// - BM_LargeMailThroughTheGateway: one session sends one mail of the shape; the time from the
//   first byte sent to the answer, and the memory the process needed beyond what it held
//   before (peak_MiB, and peak_x_size: that peak over the mail's size).
// - BM_TwentyHostileSessions: twenty sessions (the listener's limit) send a mail of the shape at
//   once; the process's peak growth (peak_MiB), and the answers: taken (250) and "try again
//   later" (451, the listener's memory budget).
// Also BM_HtmlMailsThroughTheGateway: HTML mails of 10 and 100 KB one after another, the CPU
// time of the whole process per mail.
// The peak is the resident-set high-water mark, reset before each run (MailSession.h); large
// blocks are mapped and unmapped one by one (a fixed mmap threshold).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/emailgw/MailSession.h"
#include "bench/emailgw/SmtpGateway.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"

namespace {

using namespace bench::mail;

// A client object that takes every SMS and keeps only the size of the last text.
struct Counts {
  std::atomic<size_t> textBytes{0};
  std::atomic<int> sent{0};
};
class CountingClient : public IEmailGWClient {
 public:
  explicit CountingClient(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
  void SetSourceType(int32_t) override {}
  void SetActiveHandset(int32_t) override {}
  bool HandleNextMessage(const std::function<void(const ReceivedMessageRecord&)>&) override {
    return false;
  }
  bool HandleNextNotification(const std::function<void(const NotificationRecord&)>&) override {
    return false;
  }
  int32_t SendMessage(const std::string&, std::string text, const std::string&,
                      const std::string&) override {
    m_counts->textBytes = text.size();
    return ++m_counts->sent;
  }
  int32_t SendUnicodeMessage(const std::string& number, std::string text, const std::string& id,
                             const std::string& name) override {
    return SendMessage(number, std::move(text), id, name);
  }
  void CheckTextLength(size_t) override {}
  bool IsReadyToSend() override { return true; }

 private:
  std::shared_ptr<Counts> m_counts;
};

// The gateway, its configuration in a store of its own; reports to a port that refuses them.
class Gateway {
 public:
  Gateway()
      : m_dir(MakeStore()),
        m_gateway(std::in_place, SmtpGateway::Values{{"EmailGWSmtpServerPort", "1"}}, Factory()) {}
  ~Gateway() {
    m_gateway.reset();
    platform::registry::SetStorePath("");
    std::filesystem::remove_all(m_dir);
  }
  int Port() const { return m_gateway->Port(); }

  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

 private:
  static std::string MakeStore() {
    char pattern[] = "/tmp/velumo-bench-largemail-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    setenv("VELUMO_HOME", pattern, 1);
    std::filesystem::create_directories(std::string(pattern) + "/lib");
    platform::registry::SetStorePath(std::string(pattern) + "/lib/registry.db");
    platform::crypto::SetKeyFilePath("");
    return pattern;
  }
  EmailGWClientFactory Factory() {
    return [counts = counts]() -> std::unique_ptr<IEmailGWClient> {
      return std::make_unique<CountingClient>(counts);
    };
  }

  std::string m_dir;
  std::optional<SmtpGateway> m_gateway;
};

const std::string kHeaders = "From: f@example.com\r\nTo: 4912345678@gw.test\r\nSubject: ";

// A chain of `level` as deep as the limit allows (some 200,000 levels), under a mail's own
// headers, the forwarded text at its bottom.
std::string Chain(const std::string& level) {
  return Repeated(kHeaders + "chain\r\n", level,
                  "From: i@example.com\r\nSubject: inner\r\n\r\ninner\r\n");
}

const Shape kShapes[] = {
    {"plain text",
     [] { return kHeaders + "plain\r\n\r\n" + std::string(kLimit - 1000, 'a') + "\r\n"; }},
    {"multipart/alternative nested",
     [] { return emailgw::testing::NestedAlternativeMail(130000, "4912345678@gw.test"); }},
    {"message/rfc822 chain",
     [] { return emailgw::testing::ForwardedMail(327000, "4912345678@gw.test", "inner"); }},
    {"rfc822 chain with own text",
     [] {
       return emailgw::testing::ForwardedMail(327000, "4912345678@gw.test", "inner", "my words");
     }},
    {"multipart and rfc822 alternating",
     [] { return emailgw::testing::AlternatingNestedMail(98000, "4912345678@gw.test", "inner"); }},
    {"rfc822 chain with own headers, blank in its type",
     [] { return Chain("MIME-Version: 1.0\r\nContent-Type:  message/rfc822\r\n\r\n"); }},
    {"rfc822 in multipart/mixed, blanks around boundary '='",
     [] {
       return Chain(
           "Content-Type: multipart/mixed; boundary = \"b\"\r\n\r\n--b\r\n"
           "Content-Type: message/rfc822\r\n\r\n");
     }},
    {"rfc822 in multipart/mixed",
     [] {
       return Chain(
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: message/rfc822\r\n\r\n");
     }},
    {"rfc822 chain, blank before the colon",
     [] { return Chain("Content-Type : message/rfc822\r\n\r\n"); }},
    {"rfc822 chain, tab before the colon",
     [] { return Chain("Content-Type\t: message/rfc822\r\n\r\n"); }},
    {"rfc822 chain, comment before the type",
     [] { return Chain("Content-Type: (fwd) message/rfc822\r\n\r\n"); }},
    {"rfc822 in multipart/mixed, unquoted boundary",
     [] {
       return Chain(
           "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\n"
           "Content-Type: message/rfc822\r\n\r\n");
     }},
    {"header flood",
     [] { return Repeated(kHeaders + "flood\r\n", "X-Flood: 0\r\n", "\r\ntext\r\n"); }},
    {"empty sibling parts",
     [] {
       return Repeated(kHeaders +
                           "parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\n\r\ntext\r\n",
                       "--b\r\n\r\n", "--b--\r\n");
     }},
    {"one To of many addresses",
     [] {
       return Repeated("From: f@example.com\r\nSubject: many\r\nTo: 4912345678@gw.test", ",a@b",
                       "\r\n\r\ntext\r\n");
     }},
    {"one To of many numbers",
     [] {
       std::string mail = "From: f@example.com\r\nSubject: many\r\nTo: 4912345678@gw.test";
       for (long n = 0; mail.size() + 1000 < kLimit; ++n)
         mail += ",49" + std::to_string(100000000 + n) + "@gw.test";
       return mail + "\r\n\r\ntext\r\n";
     }},
    {"one From of many addresses",
     [] {
       return Repeated("To: 4912345678@gw.test\r\nSubject: many\r\nFrom: f@example.com", ",a@b",
                       "\r\n\r\ntext\r\n");
     }},
    {"one Subject of 10 MiB", [] { return Repeated(kHeaders, "word ", "\r\n\r\ntext\r\n"); }},
    {"one Subject of encoded words",
     [] { return Repeated(kHeaders, "=?utf-8?q?w=C3=B6rd?= ", "\r\n\r\ntext\r\n"); }},
    {"one Subject of encoded words of two charsets",
     [] {
       return Repeated(kHeaders, "=?utf-8?q?w=C3=B6rd?= =?iso-8859-1?q?w=F6rd?= ",
                       "\r\n\r\ntext\r\n");
     }},
    {"one Latin-1 text labelled UTF-8",
     [] {
       return Repeated(kHeaders + "latin1\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n\r\n",
                       "Gr\xFC\xDF" "e \xE9t\xE9 ", "\r\n");
     }},
    {"HTML text", [] { return HtmlMail(kHeaders + "html\r\n"); }},
    {"base64 text", [] { return Base64Mail(kHeaders + "base64\r\n"); }},
    {"one From group of many mailboxes, no comma",
     [] {
       return Repeated("To: 4912345678@gw.test\r\nSubject: many\r\nFrom: g:", " <a@b>",
                       ";\r\n\r\ntext\r\n");
     }},
    {"one From of nested comments",
     [] {
       const size_t depth = (kLimit - 2000) / 2;
       return "To: 4912345678@gw.test\r\nSubject: nested\r\nFrom: f@example.com " +
              std::string(depth, '(') + std::string(depth, ')') + "\r\n\r\ntext\r\n";
     }},
    {"one From of nested comments of words",
     [] {
       const size_t depth = (kLimit - 2000) / 4;
       std::string from;
       for (size_t i = 0; i < depth; ++i) from += "(c ";
       return "To: 4912345678@gw.test\r\nSubject: nested\r\nFrom: f@example.com " + from +
              std::string(depth, ')') + "\r\n\r\ntext\r\n";
     }},
    {"one From of quoted strings",
     [] {
       return Repeated("To: 4912345678@gw.test\r\nSubject: quoted\r\nFrom: ", "\"q\" ",
                       "<f@example.com>\r\n\r\ntext\r\n");
     }},
    {"one From of an unterminated quote",
     [] {
       return Repeated("To: 4912345678@gw.test\r\nSubject: quote\r\nFrom: f@example.com, \"",
                       "words ", "\r\n\r\ntext\r\n");
     }},
    {"one From of a name of 10 MiB",
     [] {
       return Repeated("To: 4912345678@gw.test\r\nSubject: name\r\nFrom: ", "Name ",
                       "<f@example.com>\r\n\r\ntext\r\n");
     }},
    {"one Subject of an unterminated encoded-word",
     [] { return Repeated(kHeaders + "=?utf-8?q?", "w=C3=B6rd_", "\r\n\r\ntext\r\n"); }},
    {"a line of blanks ending the header block (the MIME as the text)",
     [] {
       return Repeated(
           kHeaders + "blanks\r\nContent-Type: multipart/alternative; boundary=s\r\n \r\n",
           "--s\r\nContent-Type: text/plain\r\n\r\nplain\r\n--s\r\nContent-Type: "
           "text/html\r\n\r\n<p>html</p>\r\n",
           "--s--\r\n");
     }},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

void BM_LargeMailThroughTheGateway(benchmark::State& state) {
  const std::string mail = ShapeMail(state, kShapes);
  if (mail.empty()) return;
  Gateway gateway;
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  double peakKb = 0;
  std::string answer;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = StartMeasuring();
    state.ResumeTiming();
    answer = SendMail(gateway.Port(), mail);
    state.PauseTiming();
    peakKb = std::max(peakKb, static_cast<double>(StatusKb("VmHWM") - before));
    state.ResumeTiming();
  }
  if (!answer.starts_with("250")) state.SkipWithError(("mail refused: " + answer).c_str());
  SetPeakCounters(state, peakKb, mail.size());
  state.counters["sms_text_bytes"] = static_cast<double>(gateway.counts->textBytes.load());
}
BENCHMARK(BM_LargeMailThroughTheGateway)
    ->DenseRange(0, kShapeCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_TwentyHostileSessions(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  state.SetLabel(shape.label);
  const std::string mail = shape.mail();
  Gateway gateway;
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  double peakKb = 0;
  std::atomic<int> taken = 0;
  std::atomic<int> later = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = StartMeasuring();
    state.ResumeTiming();
    std::vector<std::thread> sessions;
    // Ten sessions from each of two addresses: the listener's limit per address.
    for (int i = 0; i < 20; ++i) {
      sessions.emplace_back([&, i] {
        const std::string answer =
            SendMail(gateway.Port(), mail, i < 10 ? "127.0.0.2" : "127.0.0.3");
        ++(answer.starts_with("250") ? taken : later);
      });
    }
    for (std::thread& session : sessions) session.join();
    state.PauseTiming();
    peakKb = std::max(peakKb, static_cast<double>(StatusKb("VmHWM") - before));
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peakKb / 1024;
  state.counters["taken"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
  state.counters["answered_451"] = benchmark::Counter(later, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TwentyHostileSessions)
    ->Arg(0)
    ->Arg(8)
    ->Arg(12)
    ->Arg(13)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// HTML mails of paragraphs, `size` bytes each, through the gateway, one session after another,
// each mail's SMS awaited: the process's CPU time per mail, every thread's (the listener's, the
// connector's and the processor's; the wait sleeps).
void BM_HtmlMailsThroughTheGateway(benchmark::State& state) {
  std::string mail = kHeaders + "html\r\nContent-Type: text/html\r\n\r\n<html><body>";
  while (mail.size() + 50 < static_cast<size_t>(state.range(0))) {
    mail += "<p>words &amp; more</p>\r\n";
  }
  mail += "</body></html>\r\n";
  Gateway gateway;
  int sent = 0;
  for (auto _ : state) {
    const std::string answer = SendMail(gateway.Port(), mail);
    if (!answer.starts_with("250")) {
      state.SkipWithError(("mail refused: " + answer).c_str());
      return;
    }
    ++sent;
    for (int waits = 0; gateway.counts->sent < sent && waits < 600000; ++waits) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(static_cast<int64_t>(sent) * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_HtmlMailsThroughTheGateway)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
