/*
 * Checks the layout of a sent record, the failure to register without a log, and where the socket
 * path comes from. The first test reads its datagrams back through an EventLogCapture. The other
 * two change the path for the whole process and clear it again, so that later tests do not inherit
 * it.
 */
#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/eventlog/testing/EventLogCapture.h"

using platform::eventlog::EventSource;
using platform::eventlog::testing::EventLogCapture;

TEST(EventLog, RecordIsRfc5424WithTypeSeverityTagAndWholeText) {
  EventLogCapture log;
  struct Case {
    WORD type;
    int severity;
  };
  for (Case c : {Case{EVENTLOG_ERROR_TYPE, 3}, Case{EVENTLOG_WARNING_TYPE, 4},
                 Case{EVENTLOG_INFORMATION_TYPE, 6}}) {
    auto source = EventSource::Register("Velumo Core Services");
    ASSERT_TRUE(source.has_value());
    // The line feed and the two-byte letter show that the message is neither cut at a line end nor
    // re-encoded.
    ASSERT_TRUE(source->Report(c.type, "Line one\nLine two: \xC3\xA9"));
    auto record = log.Next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->facility, 3);
    EXPECT_EQ(record->severity, c.severity);
    EXPECT_EQ(record->tag, "VelumoCoreServices");
    EXPECT_EQ(record->procId, std::to_string(getpid()));
    EXPECT_EQ(record->text, "Line one\nLine two: \xC3\xA9");
  }
}

TEST(EventLog, RegisterFailsWhenNoLogListens) {
  platform::eventlog::SetSocketPath("/nonexistent/velumo/log.sock");
  EXPECT_FALSE(EventSource::Register("VelumoServer").has_value());
  platform::eventlog::SetSocketPath("");
}

TEST(EventLog, SocketPathComesFromTheEnvironmentUnlessSet) {
  setenv("VELUMO_EVENTLOG_SOCKET", "/run/test/log", 1);
  EXPECT_EQ(platform::eventlog::SocketPath(), "/run/test/log");
  // The environment variable is still set here, so this shows the override winning over it.
  platform::eventlog::SetSocketPath("/run/other");
  EXPECT_EQ(platform::eventlog::SocketPath(), "/run/other");
  platform::eventlog::SetSocketPath("");
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  EXPECT_EQ(platform::eventlog::SocketPath(), "/dev/log");
}
