// The gateway's two ways of receiving mail, in mails per second (items_per_second):
// - the SMTP listener fed by eight concurrent senders, each with its own session sending
//   mail after mail (MAIL, RCPT, DATA pipelined) on loopback;
// - the POP3 connector emptying a dovecot mailbox of 200 mails (LIST, RETR, DELE, QUIT);
// and the POP3 taken store read from a file of 2,000,000 ids.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CPop3ProtocolConnector.h"
#include "emailgw/connectors/CPop3TakenStore.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/smtplistener/SmtpServer.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"

namespace {

using emailgw::smtplistener::SmtpServer;

const std::string kMail =
    "From: sender@client.test\r\nTo: 4912345678@gw.test\r\nSubject: benchmark\r\n\r\n"
    "A short text that becomes one SMS.\r\n";

class CountingListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  std::atomic<long> count{0};
  HRESULT OnEmailReceived(const std::string&, const std::string&) override {
    ++count;
    return S_OK;
  }
};

// A minimal blocking SMTP client: one session, n mails.
class Sender {
 public:
  explicit Sender(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect");
    Expect(1);  // greeting
    Send("EHLO bench.test\r\n");
    while (ReadLine().substr(3, 1) == "-") {
    }
  }
  ~Sender() {
    Send("QUIT\r\n");
    close(m_fd);
  }
  void SendMail() {
    Send("MAIL FROM:<sender@client.test>\r\nRCPT TO:<4912345678@gw.test>\r\nDATA\r\n");
    Expect(3);
    Send(kMail + ".\r\n");
    if (!ReadLine().starts_with("250")) throw std::runtime_error("mail refused");
  }

 private:
  void Send(const std::string& text) {
    if (write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write");
  }
  std::string ReadLine() {
    for (;;) {
      if (size_t end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end + 1);
        m_buffer.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("read");
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  void Expect(int lines) {
    for (int i = 0; i < lines; ++i) ReadLine();
  }
  int m_fd;
  std::string m_buffer;
};

void BM_SmtpListenerEightSenders(benchmark::State& state) {
  auto listener = std::make_shared<CountingListener>();
  SmtpServer server;
  server.SetListener(listener);
  (void)server.SetPort(0);
  server.SetAddress("127.0.0.1");
  (void)server.Start();
  if (!server.IsRunning()) {
    state.SkipWithError(server.GetStatus().c_str());
    return;
  }
  constexpr int kSenders = 8;
  constexpr int kMailsPerSender = 250;
  for (auto _ : state) {
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&] {
        Sender sender(server.GetPort());
        for (int n = 0; n < kMailsPerSender; ++n) sender.SendMail();
      });
    for (auto& t : senders) t.join();
  }
  state.SetItemsProcessed(listener->count.load());
}
BENCHMARK(BM_SmtpListenerEightSenders)->Unit(benchmark::kMillisecond)->UseRealTime();

class CountingReceiver : public IEmailReceiver {
 public:
  bool ReceiveMessage(const std::string&, const std::string&) override {
    std::lock_guard lock(m_lock);
    ++m_count;
    m_changed.notify_all();
    return true;
  }
  void WaitFor(long n) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_count >= n; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  long m_count = 0;
};

void BM_Pop3ConnectorFromDovecot(benchmark::State& state) {
  char pattern[] = "/tmp/velumo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  setenv("VELUMO_HOME", pattern, 1);
  std::filesystem::create_directories(std::string(pattern) + "/lib");
  platform::registry::SetStorePath(std::string(pattern) + "/lib/registry.db");
  platform::crypto::SetKeyFilePath("");
  emailgw::testpeers::Pop3Peer peer;
  std::string errorText;
  CEmailGWConfiguration config(errorText);
  config.Load();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"EmailGWPop3Server", "127.0.0.1"},
           {"EmailGWPop3ServerPort", std::to_string(peer.Port())},
           {"EmailGWPop3Username", peer.User()},
           {"EmailGWPop3Password", peer.Password()},
           {"EmailGWPop3PollPeriod", "1"}})
    config.SetParameter(config.GetKey(), name, value);
  config.Load();
  constexpr int kMails = 200;
  CountingReceiver receiver;
  long taken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kMails; ++i) peer.AddMail(kMail);
    state.ResumeTiming();
    CPop3ProtocolConnector connector(config, Pop3ConnectorTimings{1, 20000, {}});
    connector.SetEmailReceiver(&receiver);
    connector.StartIncoming();
    taken += kMails;
    receiver.WaitFor(taken);
  }
  state.SetItemsProcessed(taken);
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_Pop3ConnectorFromDovecot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Both parsers over a mail of nested multiparts as deep as the 10 MiB limit allows (depth in
// the argument); the time must not grow with the depth.
void BM_ParseNestedMail(benchmark::State& state) {
  const std::string mail =
      emailgw::testing::NestedAlternativeMail(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CEmailFieldExtractor email(mail, nullptr);
    benchmark::DoNotOptimize(email.GetSubject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_ParseNestedMail)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(64000)
    ->Arg(130000)
    ->Unit(benchmark::kMillisecond);

// The POP3 taken store read from a file of 2,000,000 ids (15 MB, a store grown or planted)
// while the server lists 200 mails: the time of one read and the memory it keeps. Counters:
// kept_ids, and rss_growth_mb, the growth of the process's peak resident size over the first
// read (a figure of the first run only: later runs reuse the memory).
void BM_Pop3TakenStoreOfTwoMillionIds(benchmark::State& state) {
  const std::string path = std::filesystem::temp_directory_path() / "velumo-bench-pop3-taken";
  {
    std::ofstream out(path);
    out << "box\n";
    for (int i = 0; i < 2000000; ++i) out << i << "\n";
  }
  std::set<std::string> listed;
  for (int i = 0; i < 200; ++i) listed.insert(std::to_string(i * 10000));
  const auto peakKb = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peakKb();
  size_t kept = 0;
  for (auto _ : state) {
    CPop3TakenStore store(path);
    store.Open("box", listed);
    kept = store.Size();
    // The rewrite kept only the listed ids: the next run reads the large file again.
    state.PauseTiming();
    std::ofstream out(path);
    out << "box\n";
    for (int i = 0; i < 2000000; ++i) out << i << "\n";
    state.ResumeTiming();
  }
  state.counters["kept_ids"] = static_cast<double>(kept);
  state.counters["rss_growth_mb"] = static_cast<double>(peakKb() - before) / 1024.0;
  std::filesystem::remove(path);
}
BENCHMARK(BM_Pop3TakenStoreOfTwoMillionIds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
