#pragma once
// For tests: a datagram socket bound in a fresh temporary folder that the process's event log
// writes to while the capture lives. Records are read back and split into their fields.
//
//   platform::eventlog::testing::EventLogCapture log;
//   ...code that reports...
//   auto record = log.Next();   // waits for the next record while the test's work goes on
//   EXPECT_EQ(record->text, "...");
//   EXPECT_FALSE(log.Next(50)); // nothing more within a fixed time
//   auto all = log.Drain();     // every record reported before the call

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "tools/testing/ProgressWait.h"

namespace platform::eventlog::testing {

struct EventRecord {
  int facility = -1;
  int severity = -1;  // 3 err, 4 warning, 6 info
  std::string tag;    // APP-NAME
  std::string procId;
  std::string text;  // MESSAGE
  std::string raw;   // the whole datagram
};

inline std::optional<EventRecord> ParseRecord(const std::string& raw) {
  EventRecord r;
  r.raw = raw;
  if (raw.size() < 4 || raw[0] != '<') return std::nullopt;
  const size_t close = raw.find('>');
  if (close == std::string::npos) return std::nullopt;
  const int pri = std::stoi(raw.substr(1, close - 1));
  r.facility = pri / 8;
  r.severity = pri % 8;
  // VERSION TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD, then the message.
  std::vector<std::string> fields;
  size_t pos = close + 1;
  for (int i = 0; i < 7; ++i) {
    const size_t blank = raw.find(' ', pos);
    if (blank == std::string::npos) return std::nullopt;
    fields.push_back(raw.substr(pos, blank - pos));
    pos = blank + 1;
  }
  if (fields[0] != "1") return std::nullopt;
  r.tag = fields[3];
  r.procId = fields[4];
  r.text = raw.substr(pos);
  return r;
}

// The texts of the records that hold every one of `parts`, of `severity` (-1: any).
inline std::vector<std::string> TextsHolding(const std::vector<EventRecord>& records,
                                             const std::vector<std::string>& parts,
                                             int severity = -1) {
  std::vector<std::string> texts;
  for (const EventRecord& record : records) {
    if (severity != -1 && record.severity != severity) continue;
    bool holds = true;
    for (const std::string& part : parts)
      holds = holds && record.text.find(part) != std::string::npos;
    if (holds) texts.push_back(record.text);
  }
  return texts;
}

class EventLogCapture {
 public:
  EventLogCapture() {
    char folder[] = "/tmp/velumo-eventlog-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = folder;
    m_path = m_folder + "/log.sock";
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + m_path);
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The kernel queues only a few datagrams per socket: read them as they come, as a log
    // daemon does, so that writers are never held up.
    m_reader = std::thread([this] { ReadLoop(); });
    SetSocketPath(m_path);
  }
  ~EventLogCapture() {
    SetSocketPath("");
    (void)!write(m_stopPipe[1], "x", 1);
    m_reader.join();
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    close(m_fd);
    unlink(m_path.c_str());
    rmdir(m_folder.c_str());
  }
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;

  const std::string& Path() const { return m_path; }

  // The next record, or nothing once the test's own work has made no progress for
  // tools::testing::kStall (tools::testing::WaitForProgress) without one.
  std::optional<EventRecord> Next() {
    {
      std::unique_lock<std::mutex> guard(m_lock);
      if (!m_records.empty()) return Take();
    }
    const auto arrived = [this] {
      std::lock_guard<std::mutex> guard(m_lock);
      return !m_records.empty();
    };
    if (!tools::testing::WaitForProgress(arrived)) return std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    return Take();
  }

  // The next record, or nothing when none arrives within a fixed time: for a test that shows
  // that none comes, or that reads what has come.
  std::optional<EventRecord> Next(int milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, std::chrono::milliseconds(milliseconds),
                            [this] { return !m_records.empty(); }))
      return std::nullopt;
    return Take();
  }

  // Every record not yet taken that was reported before this call: by this process's threads
  // and by other processes (a report is sent whole before its reporter goes on). The socket
  // keeps datagrams in the order they were sent, so a mark sent now is read after them all.
  // For a record that a running thread or process has yet to send, wait with DrainUntil.
  std::vector<EventRecord> Drain() {
    const uint64_t mark = SendMark();
    const auto read = [this, mark] {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_marksRead >= mark;
    };
    EXPECT_TRUE(tools::testing::WaitForProgress(read)) << "the capture's mark was never read";
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<EventRecord> records(std::make_move_iterator(m_records.begin()),
                                     std::make_move_iterator(m_records.end()));
    m_records.clear();
    return records;
  }

  // The records until those taken satisfy `enough`, then every other one reported before the
  // wait ended (Drain). The wait lasts while `progress` moves (by default the test's own work;
  // RecordsTaken where the records are what the work makes, so that a record that never comes
  // ends the wait while the rest of the work goes on).
  enum class Measure { kOwnWork, kRecordsTaken };
  std::vector<EventRecord> DrainUntil(
      const std::function<bool(const std::vector<EventRecord>&)>& enough,
      Measure measure = Measure::kOwnWork) {
    std::vector<EventRecord> records;
    const auto arrived = [&] {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        while (!m_records.empty()) records.push_back(Take());
      }
      return enough(records);
    };
    const tools::testing::Progress taken = [&] { return static_cast<int64_t>(records.size()); };
    EXPECT_TRUE(tools::testing::WaitForProgress(
        arrived, measure == Measure::kOwnWork ? tools::testing::Progress(tools::testing::OwnWork)
                                              : taken))
        << records.size() << " record(s) arrived, not those awaited";
    for (EventRecord& record : Drain()) records.push_back(std::move(record));
    return records;
  }

 private:
  // Marks are datagrams no reporter sends (a record begins with '<').
  static constexpr char kMark[] = "capture mark ";

  // Sends the next mark to the capture's own socket; its number.
  uint64_t SendMark() {
    const uint64_t mark = ++m_marksSent;
    const std::string text = kMark + std::to_string(mark);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Blocking: a full queue holds the mark until the reader has made room.
    const bool sent = fd >= 0 && sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                                        reinterpret_cast<sockaddr*>(&address),
                                        sizeof address) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    if (!sent) throw std::runtime_error("cannot send a mark to " + m_path);
    return mark;
  }

  // The oldest record; m_lock held, a record there.
  EventRecord Take() {
    EventRecord record = std::move(m_records.front());
    m_records.pop_front();
    return record;
  }

  void ReadLoop() {
    std::string buffer(256 * 1024, '\0');
    while (true) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
      if (n < 0) continue;
      const std::string datagram = buffer.substr(0, static_cast<size_t>(n));
      if (datagram.starts_with(kMark)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_marksRead = std::stoull(datagram.substr(sizeof kMark - 1));
        continue;
      }
      auto record = ParseRecord(datagram);
      if (!record)
        record = EventRecord{-1, -1, "", "", "", datagram};
      std::lock_guard<std::mutex> guard(m_lock);
      m_records.push_back(std::move(*record));
      m_arrived.notify_all();
    }
  }

  std::string m_folder;
  std::string m_path;
  int m_fd = -1;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<EventRecord> m_records;
  std::atomic<uint64_t> m_marksSent{0};
  uint64_t m_marksRead = 0;  // the number of the last mark read; m_lock
};

}  // namespace platform::eventlog::testing
