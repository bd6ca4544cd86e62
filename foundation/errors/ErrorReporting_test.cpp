/*
 * Exercises the reporters together with the catch ladders and the repeated-error throttle. A table
 * of throwers, one row for each kind of failure, is run through the four ladders, and the exact
 * text, code and destination of each result are compared. Event-log output is observed through an
 * EventLogCapture that stands before the code under test runs, and log-file output by reading back
 * a temporary file. Single tests then cover results passed through unchanged, the throttle's
 * counting, and an event log that cannot be reached.
 */
#include "foundation/errors/ErrorReporting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "platform/com/ErrorInfo.h"
#include "platform/eventlog/testing/EventLogCapture.h"

using platform::com::ComError;
using platform::eventlog::testing::EventLogCapture;

namespace {

using Thrower = void (*)();

// One kind of failure with what each ladder must make of it. The log-file ladder has no column of
// its own, since its output is derived from eventLogText.
struct KindCase {
  const char* name;
  Thrower thrower;
  const char* eventLogText;  // under the function "CSMSEngine::WorkerThreadNS"
  const char* methodText;    // under the function "CSMSEngine::SendMessage"
  HRESULT methodResult;
};

// The rows pin where the two orders of handlers differ. The Protocol row throws E_ABORT, which the
// event log shows as -2147467260, while the COM method answers E_FAIL; only database and COM
// errors keep their own HRESULT there. CHTTPException has no handler of its own and falls to
// General. A database error reads "COM" in the event log but "Database" in the method text. An
// empty description is replaced in the event log only and stays empty in the method text.
const KindCase kKinds[] = {
    {"CommsEmpty", [] { throw CCommsException("", E_FAIL); },
     "Comms  Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: No description "
     "available\n"
     "HResult: -2147467259",
     "Comms Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: ", E_FAIL},
    {"Protocol", [] { throw CProtocolException("CMS ERROR", E_ABORT, 304); },
     "Protocol  Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: CMS "
     "ERROR\nHResult: -2147467260",
     "Protocol Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: CMS "
     "ERROR\nProtocol Error: 304",
     E_FAIL},
    {"TAPI", [] { throw CTAPIException("No line", 0x1f, 0x48); },
     "TAPI  Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: No line (TAPI "
     "Result Code: 0x48, "
     "TAPI Error: 1f)\nHResult: -2147467259",
     "TAPI Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: No line (TAPI Result "
     "Code: 0x48, TAPI "
     "Error: 1f)",
     E_FAIL},
    {"HTTPAsGeneral", [] { throw CHTTPException("404", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)); },
     "General  Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: 404\nHResult: "
     "-2147024894",
     "General Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: 404", E_FAIL},
    {"Database", [] { throw CDatabase_com_error(ComError(E_ACCESSDENIED, "Login failed")); },
     "COM Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: Login "
     "failed\nHResult: -2147024891",
     "Database Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: Login failed",
     E_ACCESSDENIED},
    {"ComEmpty", [] { ThrowCOMError(E_INVALIDARG, ""); },
     "COM Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: No description "
     "available\n"
     "HResult: -2147024809",
     "COM Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: ", E_INVALIDARG},
    {"Standard", [] { throw std::out_of_range("index 9"); },
     "Standard Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: index 9",
     "Standard Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: index 9", E_FAIL},
    {"Unrecognised", [] { throw 42; },
     "Unrecognised Exception raised\nFunction: CSMSEngine::WorkerThreadNS",
     "Unrecognised Exception raised\nFunction: CSMSEngine::SendMessage", E_FAIL},
};

class CaughtKind : public testing::TestWithParam<KindCase> {};

}  // namespace

TEST_P(CaughtKind, EventLogLadderWritesOneErrorRecord) {
  EventLogCapture log;
  EXPECT_FALSE(CallWithEventLogLadder("CSMSEngine::WorkerThreadNS", GetParam().thrower));
  auto record = log.Next();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->text, GetParam().eventLogText);
  // Severities follow the syslog scale: 3 for an error, 4 for a warning, 6 for information.
  EXPECT_EQ(record->severity, 3);
  EXPECT_EQ(record->tag, "VelumoServer");
  // A second read must find nothing, which shows that the ladder reported the failure once.
  EXPECT_FALSE(log.Next(50).has_value());
}

TEST_P(CaughtKind, ComMethodLadderSetsErrorInfoAndAnswersHResult) {
  // Error information belongs to the thread and outlives a test, so what an earlier one left is
  // cleared before the ladder runs.
  platform::com::ClearErrorInfo();
  const HRESULT hr = CallWithComMethodLadder("CSMSEngine::SendMessage", "SMSEngine", "ISMSEngine",
                                             GetParam().thrower);
  EXPECT_EQ(hr, GetParam().methodResult);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->description, GetParam().methodText);
  EXPECT_EQ(info->source, "SMSEngine");
  EXPECT_EQ(info->interfaceName, "ISMSEngine");
}

// The raising form gives the same answer as a ComError, and leaves no error information.
TEST_P(CaughtKind, ComErrorLadderRaisesTheMethodAnswer) {
  platform::com::ClearErrorInfo();
  try {
    CallWithComErrorLadder("CSMSEngine::SendMessage", "Korrinth.SMSMessage.1", GetParam().thrower);
    // Reached only if the ladder returns; without it a swallowed exception would let the test
    // pass.
    ADD_FAILURE() << "no ComError raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.Error(), GetParam().methodResult);
    EXPECT_EQ(e.Description(), GetParam().methodText);
    EXPECT_EQ(e.Source(), "Korrinth.SMSMessage.1");
  }
  EXPECT_FALSE(platform::com::TakeErrorInfo().has_value());
}

TEST_P(CaughtKind, LogFileLadderWritesOneLineAndRethrows) {
  EventLogCapture events;
  // mkdtemp replaces the X characters in place, so the template must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/velumo-ladder-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/trace.log";
  CLogFile log(path);
  // A timestamp would make the exact comparison of the content impossible.
  log.EnableTimestamps(false);
  EXPECT_ANY_THROW(CallWithLogFileLadder(&log, "CSMSEngine::WorkerThreadNS", GetParam().thrower));
  // Without a log nothing at all is written, and the exception still goes on.
  EXPECT_ANY_THROW(
      CallWithLogFileLadder(nullptr, "CSMSEngine::WorkerThreadNS", GetParam().thrower));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is cut to the number of bytes read. The log object is still open at this point, so
  // the text must have reached the file by the time the ladder rethrows.
  std::string content(4096, '\0');
  content.resize(std::fread(content.data(), 1, content.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  rmdir(folder);
  EXPECT_EQ(content, "EX: " + std::string(GetParam().eventLogText) + "\n");
  // The log-file ladder must leave the event log alone; a record here would mean that WriteToLog
  // had taken its fallback.
  EXPECT_FALSE(events.Next(50).has_value());
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, CaughtKind, testing::ValuesIn(kKinds),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CallWithComErrorLadder, AnswersTheBodysResult) {
  EXPECT_EQ(CallWithComErrorLadder("F", "C", [] { return std::string("text"); }), "text");
}

// Covers both branches of the ladder's `if constexpr`: a body that returns nothing gives S_OK, and
// one that returns an HRESULT has it passed on, even a success code other than S_OK.
TEST(CallWithComMethodLadder, AnswersTheBodysResult) {
  EXPECT_EQ(CallWithComMethodLadder("F", "C", "I", [] {}), S_OK);
  EXPECT_EQ(CallWithComMethodLadder("F", "C", "I", [] { return S_FALSE; }), S_FALSE);
}

// The ladder rethrows with a bare `throw;`, which keeps the derived type and its fields, so the
// protocol error 7 is still readable outside.
TEST(CallWithLogFileLadder, RethrowsTheSameObject) {
  try {
    CallWithLogFileLadder(nullptr, "F", [] { throw CProtocolException("p", E_FAIL, 7); });
  } catch (const CProtocolException& e) {
    EXPECT_EQ(e.GetProtocolError(), 7);
  }
  EXPECT_EQ(CallWithLogFileLadder(nullptr, "F", [] { return 5; }), 5);
}

TEST(RepeatedErrorThrottle, ElevenFailuresGiveTenErrorsAndOneWarningThenSilenceUntilSuccess) {
  EventLogCapture log;
  RepeatedErrorThrottle throttle;
  const auto fail = [] { throw CCommsException("Port closed", E_FAIL); };
  // Passes 0 to 9 raise the count from 0 to 10 and are rethrown as errors. Pass 10 finds the count
  // at 10, sets it to 11 and writes the warning; passes 11 and 12 write nothing. All 13 answer
  // false, whether reported or swallowed.
  for (int pass = 0; pass < 13; ++pass)
    EXPECT_FALSE(CallWithThrottledEventLogLadder(throttle, "CHandset::Poll", fail));
  EXPECT_TRUE(CallWithThrottledEventLogLadder(throttle, "CHandset::Poll", [] {}));
  const auto records = log.Drain();
  // Ten errors, one suppression warning and one "re-enabled" warning from the success that
  // followed.
  ASSERT_EQ(records.size(), 12u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(records[i].severity, 3);
    EXPECT_EQ(records[i].text,
              "Comms  Exception raised\nFunction: CHandset::Poll\nDescription: Port "
              "closed\nHResult: -2147467259");
  }
  EXPECT_EQ(records[10].severity, 4);
  EXPECT_EQ(records[10].text,
            "Too many repeated errors - Logging from this function temporarily disabled\nFunction: "
            "CHandset::Poll");
  EXPECT_EQ(records[11].severity, 4);
  EXPECT_EQ(records[11].text,
            "Logging from this function has been re-enabled\nFunction: CHandset::Poll");
  EXPECT_EQ(throttle.Count(), 0);
}

// The success finds a count of 5, not above 10, so it resets without a message and the next ten
// failures are all reported. Had the count stayed at 5, only five more would be, followed by the
// warning: 11 records and not 15.
TEST(RepeatedErrorThrottle, SuccessAfterFewFailuresResetsWithoutMessage) {
  EventLogCapture log;
  RepeatedErrorThrottle throttle;
  for (int pass = 0; pass < 5; ++pass)
    CallWithThrottledEventLogLadder(throttle, "F", [] { throw std::runtime_error("x"); });
  CallWithThrottledEventLogLadder(throttle, "F", [] {});
  for (int pass = 0; pass < 10; ++pass)
    CallWithThrottledEventLogLadder(throttle, "F", [] { throw std::runtime_error("x"); });
  const auto records = log.Drain();
  ASSERT_EQ(records.size(), 15u)
      << "5 + 10 errors, no warning: the count restarted after the success";
  for (const auto& r : records) EXPECT_EQ(r.severity, 3);
}

TEST(ErrorReporting, MessageAndMutexTextsAndComError) {
  EventLogCapture log;
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CNokiaPhone::EnterPIN", "PIN accepted");
  auto record = log.Next();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->severity, 6);
  EXPECT_EQ(record->text, "Function: CNokiaPhone::EnterPIN\nDescription: PIN accepted");
  try {
    // HRESULT_FROM_WIN32 wraps Win32 error 5 as 0x80070005, the same value as E_ACCESSDENIED.
    ThrowCOMError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Could not open key");
  } catch (const ComError& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_EQ(e.Description(), "Could not open key");
  }
  EXPECT_EQ(GetEventSourceName(), "VelumoServer");
}

TEST(ErrorReporting, EventLogThatCannotBeReachedDropsTheRecord) {
  platform::eventlog::SetSocketPath("/nonexistent/log.sock");
  // S_OK comes back although the record is lost, so a logging failure does not disturb the caller.
  EXPECT_EQ(WriteEventLogEntry(EVENTLOG_ERROR_TYPE, "lost", "VelumoServer"), S_OK);
  platform::eventlog::SetSocketPath("");
}
