// The message loggers configured from the store as the engine does, writing text files.

#include "engine/logging/CSMSMessageLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/EngineTypes.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "platform/com/ComError.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "platform/sync/Event.h"
#include "tools/testing/ProgressWait.h"

namespace ts = platform::registry::testsupport;

namespace {

class MessageLogger : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  // Imports the values with velumo-reg and configures a logger of the direction from them.
  void Configure(CSMSMessageLogger& logger, int32_t direction, const std::string& values) {
    const std::string file = Dir() + "/import.txt";
    std::ofstream(file) << "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n" << values;
    ASSERT_EQ(std::system((std::string(VELUMO_REG_BIN) + " import " + file).c_str()), 0);
    std::string errorText;
    CConfigVelumoLogging settings(errorText);
    settings.Load(direction);
    logger.Configure(settings);
  }
  std::string Read(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }
};

TEST_F(MessageLogger, BothDirectionsWriteOneLinePerMessageInFieldOrder) {
  const std::string sentFile = Dir() + "/out.txt";
  const std::string receivedFile = Dir() + "/in.txt";
  CSMSMessageLogger outgoing;
  CSMSMessageLogger incoming;
  Configure(outgoing, 0,
            "\"SMSLogOutgoingEnabled\"=\"1\"\n\"SMSLogOutgoingType\"=\"1\"\n"
            "\"SMSLogOutgoingFields\"=\"Id,PhoneNumber,Data,Timestamp,Transport,Status,"
            "SentTimestamp,MessageType,SourceType,SourceId,SourceName,Bogus\"\n"
            "\"SMSLogOutgoingFilename\"=\"" +
                sentFile + "\"\n");
  Configure(incoming, 1,
            "\"SMSLogIncomingEnabled\"=\"1\"\n\"SMSLogIncomingType\"=\"1\"\n"
            "\"SMSLogIncomingFields\"=\"PhoneNumber,Data,Timestamp,Transport,DestType,DestId\"\n"
            "\"SMSLogIncomingFilename\"=\"" +
                receivedFile + "\"\n");

  const CMessageEndpoint gateway(stEmailGateway, "a@example.org", "Ann, O'Hara");
  outgoing.LogMessage(17, "447700900123", "Hi, there", "14/12/26 10:00:00", 3, jsSent,
                      "14/12/26 10:00:01", mtTextMessage, gateway);
  outgoing.LogMessage(18, "447700900124", "line one\r\nline two\tend", "t1", 2, jsErrNumberInvalid,
                      "", mtUnicodeMessage, {});
  incoming.LogMessage(0, "447700900123", "It's \\\"quoted\\\" – Ünal 漢字", "t2", 3, 0,
                      "26/12/14 09:59:59", mtTextMessage, gateway);

  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return outgoing.WaitUntilWritten(0); }));
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return incoming.WaitUntilWritten(0); }));
  EXPECT_EQ(Read(sentFile),
            "17,447700900123,Hi; there,14/12/26 10:00:00,3,2,14/12/26 10:00:01,1,2,a@example.org,"
            "Ann; O'Hara,\n"
            "18,447700900124,line one  line two\tend,t1,2,3,,2,0,,,\n");
  EXPECT_EQ(Read(receivedFile),
            "447700900123,It's \\\"quoted\\\" – Ünal 漢字,t2,3,2,a@example.org\n");
}

TEST_F(MessageLogger, LoggingOffOrAnUnknownTypeLeavesNoWriter) {
  const std::string file = Dir() + "/out.txt";
  for (const std::string values :
       {"\"SMSLogOutgoingEnabled\"=\"0\"\n\"SMSLogOutgoingType\"=\"1\"\n",
        "\"SMSLogOutgoingEnabled\"=\"1\"\n\"SMSLogOutgoingType\"=\"3\"\n"}) {
    CSMSMessageLogger logger;
    Configure(logger, 0, values + "\"SMSLogOutgoingFilename\"=\"" + file + "\"\n");
    EXPECT_FALSE(logger.HasWriter()) << values;
    logger.LogMessage(1, "447700900123", "x", "t", 1, jsSent, "t", mtTextMessage, {});
  }
  EXPECT_FALSE(std::ifstream(file).good());

  // A later configuration replaces the writer.
  CSMSMessageLogger logger;
  Configure(logger, 0, "\"SMSLogOutgoingEnabled\"=\"1\"\n\"SMSLogOutgoingType\"=\"1\"\n");
  EXPECT_TRUE(logger.HasWriter());
  Configure(logger, 0, "\"SMSLogOutgoingEnabled\"=\"0\"\n");
  EXPECT_FALSE(logger.HasWriter());
}

// A destination that failed held each worker for the whole failure of every row (a failing
// table cut sending tenfold) and put every row's failure in the event log.
TEST_F(MessageLogger, AFailingDestinationIsBackedOffReportedOnceAndLosesNothing) {
  platform::eventlog::testing::EventLogCapture events;
  const std::string folder = Dir() + "/later";
  const std::string file = folder + "/out.txt";
  CSMSMessageLogger logger("Outgoing message log",
                           {.retryPauseMs = 100, .reportIntervalMs = 60000, .maxWaiting = 100});
  Configure(logger, 0,
            "\"SMSLogOutgoingEnabled\"=\"1\"\n\"SMSLogOutgoingType\"=\"1\"\n"
            "\"SMSLogOutgoingFields\"=\"Id\"\n\"SMSLogOutgoingFilename\"=\"" +
                file + "\"\n");
  std::string expected;
  for (int32_t id = 1; id <= 50; ++id) {
    logger.LogMessage(id, "447700900123", "x", "t", 1, jsSent, "t", mtTextMessage, {});
    expected += std::to_string(id) + "\n";
  }
  EXPECT_FALSE(logger.WaitUntilWritten(600));  // several retries fail meanwhile
  auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->severity, 4);
  // The writer may fail before every row is queued: the count is of the rows waiting then.
  std::smatch waiting;
  ASSERT_TRUE(std::regex_match(
      record->text, waiting,
      std::regex("Function: CSMSMessageLogger::Run\nDescription: Outgoing message log cannot be "
                 "written \\(Could not write to the message log file '" +
                 file + "'\\); ([0-9]+) rows wait and are tried again every 100 ms")))
      << record->text;
  EXPECT_GE(std::stoi(waiting[1]), 1);
  EXPECT_LE(std::stoi(waiting[1]), 50);
  EXPECT_FALSE(events.Next(100));

  std::filesystem::create_directory(folder);
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return logger.WaitUntilWritten(0); }));
  EXPECT_EQ(Read(file), expected);
  record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->severity, 6);
  EXPECT_NE(record->text.find("Outgoing message log is written again"), std::string::npos);
}

// A worker's row that the destination holds up (a database that does not answer) held the
// worker, and the main thread's Configure waited for it.
TEST_F(MessageLogger, NeitherLoggingNorConfigureWaitsForADestinationThatHoldsUp) {
  const std::string pipe = Dir() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  CSMSMessageLogger logger;
  Configure(logger, 0,
            "\"SMSLogOutgoingEnabled\"=\"1\"\n\"SMSLogOutgoingType\"=\"1\"\n"
            "\"SMSLogOutgoingFields\"=\"Data\"\n\"SMSLogOutgoingFilename\"=\"" +
                pipe + "\"\n");
  // Far more than the pipe holds: the write stays blocked until the pipe is read.
  const std::string big(1 << 20, 'x');
  logger.LogMessage(1, "447700900123", big, "t", 1, jsSent, "t", mtTextMessage, {});
  pollfd started{reader, POLLIN, 0};
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return poll(&started, 1, 0) == 1; }))
      << "the row is not being written";

  const std::string file = Dir() + "/out.txt";
  platform::sync::Event configured{true, false};
  std::thread configuring([&] {
    Configure(logger, 0, "\"SMSLogOutgoingFilename\"=\"" + file + "\"\n");
    configured.Set();
  });
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return configured.Wait(0) == WAIT_OBJECT_0; }));
  logger.LogMessage(2, "447700900123", "after", "t", 1, jsSent, "t", mtTextMessage, {});

  size_t drained = 0;
  char buffer[65536];
  while (drained < big.size() + 1) {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      drained += static_cast<size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  configuring.join();
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return logger.WaitUntilWritten(0); }));
  close(reader);
  EXPECT_EQ(Read(file), "after\n");
}

}  // namespace
