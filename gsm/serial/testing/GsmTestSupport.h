#pragma once
// What the GSM device layer's tests share: short timings, a temporary folder with a trace
// log, and a capture of the event-log records the code under test writes.

#include <string>
#include <vector>

#include "gsm/serial/GsmTiming.h"

namespace gsm::testing {

// The timing setting with waits short enough for tests: `commandWait` for final results and
// PIN exchanges, half of it (at least 500 ms) for echoes and the identification, a few
// milliseconds for every pause.
gsm::serial::GsmTiming FastTiming(uint32_t commandWait = 2000);

// A temporary folder, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string ReadTextFile(const std::string& path);

// Event-log records sent while the capture lives: the process's log socket is pointed at a
// datagram socket of the capture's own.
class EventLogCapture {
 public:
  struct Record {
    int severity;  // 3 error, 4 warning, 6 information
    std::string text;
  };
  EventLogCapture();
  ~EventLogCapture();
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;

  // Every record that has arrived so far, in order.
  std::vector<Record> Records();
  // The texts of the records of one severity.
  std::vector<std::string> Texts(int severity);

 private:
  TempDir m_dir;
  int m_fd = -1;
  std::vector<Record> m_records;
};

}  // namespace gsm::testing
