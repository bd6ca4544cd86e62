#pragma once
// What the gateway's mail benchmarks share: one SMTP session on loopback that sends one mail,
// the process's memory as /proc/self/status gives it, mails built up to the listener's limit,
// and the shape of a benchmark's mail with the counters of its peak.
// The peak is the resident-set high-water mark, reset by StartMeasuring (/proc/self/clear_refs)
// after freed memory was handed back, so that memory freed by one mail does not hide the next
// one's; or, exactly, the resident size read again and again (ResidentPeak).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace bench::mail {

// The SMTP listener's message limit.
constexpr size_t kLimit = 10u << 20;

// One SMTP session from the loopback address `from` that sends one mail to `recipient`;
// answers the reply to its data ("250 ...", "451 ...").
inline std::string SendMail(int port, const std::string& mail, const char* from = "127.0.0.1",
                            const std::string& recipient = "4912345678@gw.test") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    throw std::runtime_error("bind");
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
  const auto send = [&](std::string_view text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
      if (n <= 0) throw std::runtime_error("write");
      sent += static_cast<size_t>(n);
    }
  };
  reply();  // greeting
  for (const std::string& command :
       {std::string("EHLO bench.test\r\n"), std::string("MAIL FROM:<f@example.com>\r\n"),
        "RCPT TO:<" + recipient + ">\r\n", std::string("DATA\r\n")}) {
    send(command);
    reply();
  }
  send(mail);
  send(mail.ends_with("\r\n") ? ".\r\n" : "\r\n.\r\n");
  const std::string answer = reply();
  send("QUIT\r\n");
  close(fd);
  return answer;
}

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
inline long StatusKb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

// Resets the high-water mark; answers the resident size to measure from.
inline long StartMeasuring() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS");
}

// The peak of the resident size from the making of this object to StopKb, read exactly: a
// thread of its own reads /proc/self/statm again and again (each read takes some 2 us). VmHWM
// is not exact: the kernel keeps a process's resident count in parts, one a processor, and
// sets the high-water mark from the total without the parts not yet added in; it missed the
// peak of a mail of 150 KB by up to 0.5 MiB, three times the mail. A peak that lasts less than
// a read can be missed.
class ResidentPeak {
 public:
  ResidentPeak() : m_statm(open("/proc/self/statm", O_RDONLY)) {
    if (m_statm < 0) throw std::runtime_error("/proc/self/statm");
    m_thread = std::thread([this] {
      // The thread's own pages are in the first reading, the base.
      m_base = Read();
      m_peak = m_base.load();
      m_started = true;
      while (!m_stop) m_peak = std::max(m_peak.load(), Read());
    });
    while (!m_started) std::this_thread::yield();
  }
  ~ResidentPeak() {
    StopKb();
    close(m_statm);
  }
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;

  // kB, when the reading began.
  long BaseKb() const { return m_base; }
  // Ends the reading; answers the peak in kB.
  long StopKb() {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
    }
    return m_peak;
  }

 private:
  // statm's second field: resident pages.
  long Read() const {
    char text[128];
    const ssize_t n = pread(m_statm, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    std::strtol(text, &end, 10);
    return std::strtol(end, nullptr, 10) * (sysconf(_SC_PAGESIZE) / 1024);
  }

  int m_statm;
  std::atomic<long> m_base{0};
  std::atomic<long> m_peak{0};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// `head`, then `unit` as often as the listener's limit allows, then `tail`.
inline std::string Repeated(const std::string& head, const std::string& unit,
                            const std::string& tail) {
  std::string mail = head;
  while (mail.size() + unit.size() + tail.size() + 1000 < kLimit) mail += unit;
  return mail + tail;
}

// An HTML-only mail and a mail of base64 text up to the limit; `head` is an unfinished header
// block.
inline std::string HtmlMail(const std::string& head) {
  return Repeated(head + "Content-Type: text/html\r\n\r\n<html><body>",
                  "<p>words &amp; more</p>\r\n", "</body></html>\r\n");
}
inline std::string Base64Mail(const std::string& head) {
  return Repeated(head + "Content-Transfer-Encoding: base64\r\n\r\n",
                  "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n", "");
}

// A mail of one shape, built when its benchmark runs.
struct Shape {
  const char* label;
  std::function<std::string()> mail;
};

// The mail of the benchmark's shape (`shapes`[state.range(0)]), the shape's label set; empty,
// and the benchmark skipped, when it is over the listener's limit.
template <size_t N>
std::string ShapeMail(benchmark::State& state, const Shape (&shapes)[N]) {
  const Shape& shape = shapes[state.range(0)];
  state.SetLabel(shape.label);
  std::string mail = shape.mail();
  if (mail.size() < kLimit) return mail;
  state.SkipWithError("the mail is over the listener's limit");
  return {};
}

// peak_MiB, the peak growth of the process, and peak_x_size, that peak over the mail's size;
// the mail's bytes processed.
inline void SetPeakCounters(benchmark::State& state, double peakKb, size_t mailSize) {
  state.counters["peak_MiB"] = peakKb / 1024;
  state.counters["peak_x_size"] = peakKb * 1024 / static_cast<double>(mailSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mailSize));
}

}  // namespace bench::mail
