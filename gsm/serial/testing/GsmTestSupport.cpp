/*
 * Gives the device layer's tests short waits, a throw-away folder and a view of the event log.
 * EventLogCapture binds a datagram socket inside its own TempDir and points the process's event
 * log at it. Records then drains that socket into a list that Texts filters by severity.
 */
#include "gsm/serial/testing/GsmTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/eventlog/EventLog.h"

namespace gsm::testing {

// The default of 2000 gives an echo wait of 1000; 800 would give 400 and is raised to 500.
gsm::serial::GsmTiming FastTiming(uint32_t commandWait) {
  gsm::serial::GsmTiming t;
  t.reopenPause = 20;
  // Echoes and identities come at once from the simulated modem, but a loaded machine may
  // delay its thread: these waits end early only where a device stays silent.
  t.echoWait = std::max<uint32_t>(commandWait / 2, 500);
  t.commandWait = commandWait;
  t.identifyWait = t.echoWait;
  t.hardResetOffPause = 20;
  t.hardResetOnPause = 10;
  t.pinPause = 10;
  t.promptWait = commandWait;
  t.sendResultWait = commandWait;
  t.promptCancelWait = 200;
  return t;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velumo-gsm-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string itself. On failure m_path stays empty and the
  // destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

EventLogCapture::EventLogCapture() {
  std::string path = m_dir.File("log.sock");
  // Without SOCK_NONBLOCK, Records would hang in recv once the queue is empty.
  m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    platform::eventlog::SetSocketPath(path);
  }
}

EventLogCapture::~EventLogCapture() {
  platform::eventlog::SetSocketPath("");
  if (m_fd >= 0) ::close(m_fd);
}

std::vector<EventLogCapture::Record> EventLogCapture::Records() {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    // "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID - - MESSAGE"
    std::string datagram(buffer, static_cast<size_t>(n));
    Record record{-1, datagram};
    // The priority is facility times 8 plus severity, so "<11>" gives severity 3. A datagram
    // without it keeps -1.
    if (datagram.size() > 2 && datagram[0] == '<')
      record.severity = std::atoi(datagram.c_str() + 1) % 8;
    if (auto at = datagram.find(" - - "); at != std::string::npos)
      record.text = datagram.substr(at + 5);
    m_records.push_back(record);
  }
  // Earlier records stay in m_records, so a later call returns them again, followed by the new
  // ones.
  return m_records;
}

std::vector<std::string> EventLogCapture::Texts(int severity) {
  std::vector<std::string> texts;
  for (const Record& r : Records()) {
    if (r.severity == severity) texts.push_back(r.text);
  }
  return texts;
}

}  // namespace gsm::testing
