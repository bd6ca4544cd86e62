#pragma once
// The event log of the machine, on syslog. RegisterEventSource/ReportEvent/
// DeregisterEventSource become: open an event source (a datagram socket connected to the log
// socket), report records, close it. Each record is one RFC 5424 datagram:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID - - MESSAGE
// PRI is facility daemon (3) with severity err (3), warning (4) or info (6) by the event type;
// APP-NAME (the tag) is the source name with its blanks removed; MESSAGE is the UTF-8 text,
// line feeds included. The socket path is a setting: SetSocketPath, else the environment
// variable VELUMO_EVENTLOG_SOCKET, else /dev/log. Thread-safe; an EventSource belongs to one
// thread at a time.

#include <cstdint>
#include <optional>
#include <string>

using WORD = uint16_t;

// Event types, with the Windows values.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

namespace platform::eventlog {

// Overrides the log socket for the whole process; an empty path returns to the default.
void SetSocketPath(const std::string& path);
std::string SocketPath();

// The RFC 5424 tag for a source name: printable ASCII without blanks, at most 48 characters.
std::string TagForSource(const std::string& source);

class EventSource {
 public:
  // Opens the source; nothing when the log socket cannot be reached (the event-log service
  // is stopped), as RegisterEventSource fails.
  static std::optional<EventSource> Register(const std::string& source);

  EventSource(EventSource&& other) noexcept;
  EventSource& operator=(EventSource&& other) noexcept;
  ~EventSource();  // deregisters

  // Writes one record; false when it could not be sent. Category and event id are 0 on
  // every record of the system and are not carried.
  bool Report(WORD type, const std::string& text);

 private:
  EventSource(int fd, std::string tag) : m_fd(fd), m_tag(std::move(tag)) {}
  int m_fd;
  std::string m_tag;
};

}  // namespace platform::eventlog
