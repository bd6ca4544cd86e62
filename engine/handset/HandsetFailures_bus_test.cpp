// A slot whose device fails for a while, in the server (the test server, passes every 50 ms),
// with its event log read: the failure is written once, naming the slot and its port, and its
// end once, with the number of failed passes. (A modem that was not there gave an identical
// "Error opening Comms port" record every pass, ten in fifteen seconds, naming neither.)

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testtransport/TestServer.h"

namespace {

using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::EventRecord;
using platform::eventlog::testing::TextsHolding;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

constexpr const char* kLoop = "Function: CHandset::PollLoop_PerminentConnection\n";
constexpr int kFailedPasses = 3;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Points the link `port` at `device`, replacing what it pointed at.
void Link(const std::string& port, const std::string& device) {
  const std::string next = port + ".next";
  std::filesystem::remove(next);
  std::filesystem::create_symlink(device, next);
  std::filesystem::rename(next, port);
}

struct FailureCase {
  const char* name;
  // Makes the port at `port` fail: no device there, or one that does not answer.
  void (*fail)(const std::string& port, PtyModem& modem);
  // What the failure reads as in the record.
  const char* description;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kCases[] = {
    {"NoDeviceAtThePort", [](const std::string&, PtyModem&) {}, "Error opening Comms port"},
    {"DeviceDoesNotAnswer",
     [](const std::string& port, PtyModem& modem) {
       modem.SetStalled(true);
       Link(port, modem.DevicePath());
     },
     "No echo on comms"},
};

class HandsetFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HandsetFailure, IsWrittenOnceNamedAndItsEndOnce) {
  TestServer home;
  PtyModem modem;
  const std::string port = home.Home() + "/modem";
  const std::string trace = home.Home() + "/slot1.log";
  TestServer::SetSlotValue(1, "Transport", "GSM Modem");
  TestServer::SetSlotValue(1, "Enabled", "1");
  TestServer::SetSlotValue(1, "Outgoing", "1");
  TestServer::SetSlotValue(1, "CommPort", port);
  TestServer::SetSlotValue(1, "EnableLogging", "1");
  TestServer::SetSlotValue(1, "LogFilePath", trace);
  GetParam().fail(port, modem);
  EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  home.Start(50);
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  unsetenv("VELUMO_GSM_TIMING_SCALE");

  // Each connection attempt begins its trace so.
  ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(trace), "Connecting....") > kFailedPasses; },
                        std::chrono::seconds(120)))
      << ReadFile(trace);
  modem.SetStalled(false);
  Link(port, modem.DevicePath());
  const std::string back = "handset 1 (GSM Modem), port " + port + ": works again after ";
  std::vector<EventRecord> records;
  ASSERT_TRUE(WaitUntil(
      [&] {
        while (auto record = events.Next(0)) records.push_back(*record);
        return std::any_of(records.begin(), records.end(), [&](const EventRecord& r) {
          return r.text.find(back) != std::string::npos;
        });
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(home.Stop());
  for (auto& record : events.Drain()) records.push_back(record);

  const auto loopErrors = TextsHolding(records, {kLoop}, 3);
  const auto ends = TextsHolding(records, {kLoop, back});
  ASSERT_EQ(loopErrors.size(), 1u);
  EXPECT_NE(loopErrors[0].find(GetParam().description), std::string::npos) << loopErrors[0];
  EXPECT_NE(loopErrors[0].find("\nOn: handset 1 (GSM Modem), port " + port + "\n"),
            std::string::npos)
      << loopErrors[0];
  ASSERT_EQ(ends.size(), 1u);
  const int failed = std::atoi(ends[0].c_str() + ends[0].find(back) + back.size());
  EXPECT_GE(failed, kFailedPasses) << ends[0];
  // Nothing else of the slot is written again and again while the failure lasts.
  for (const EventRecord& record : records) {
    EXPECT_LE(std::count_if(records.begin(), records.end(),
                            [&](const EventRecord& r) { return r.text == record.text; }),
              1)
        << record.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Slot, HandsetFailure, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
