// The engine as a client sees it: velumo-testserver on a private bus, called from this process
// through the typed proxy, with the test transport in the slots.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/client/SMSEngineProxy.h"
#include "engine/handset/CHandsets.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/ipc/CallerRights.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::SMSEngineProxy;
using tools::testtransport::ReadSent;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;
using tools::testtransport::WriteControlFile;

// Gives each test its own server and a proxy to it. A test first writes slots, root values and
// control files, then calls StartServer, so that the server finds them when it comes up. The
// helpers check their calls with EXPECT, which records a failure and lets the test go on.
class EngineOnBus : public testing::Test {
 protected:
  // May be called again after m_server.Stop(); m_proxy then holds a proxy to the new server.
  void StartServer() {
    m_server.Start();
    ASSERT_TRUE(SMSEngineProxy::Open(m_proxy).Ok());
  }

  EnumJobStatus SendStatus(int32_t id) {
    EnumJobStatus status = jsPending;
    EXPECT_TRUE(m_proxy->GetSendStatus(id, status).Ok());
    return status;
  }
  // Waits until the job is no longer pending and answers its status.
  EnumJobStatus FinalStatus(int32_t id) {
    // A wait that runs out is not reported here: the status is then still jsPending, and the
    // caller's comparison with the expected status fails.
    EnumJobStatus status = jsPending;
    // The assignment inside the condition keeps the last answer. Asking once more after the wait
    // would not do, because a final status is handed out and the job then leaves the mailbox.
    WaitUntil([&] { return (status = SendStatus(id)) != jsPending; });
    return status;
  }
  EnumEngineStatus EngineStatus() {
    EnumEngineStatus status = esUninitialised;
    EXPECT_TRUE(m_proxy->GetStatus(status).Ok());
    return status;
  }
  EnumHandsetStatus HandsetStatus(int32_t handset) {
    EnumHandsetStatus status = hsDisconnected;
    EXPECT_TRUE(m_proxy->GetHandsetStatus(handset, status).Ok());
    return status;
  }
  std::string HandsetText(int32_t handset) {
    std::string text;
    EXPECT_TRUE(m_proxy->GetHandsetStatusMessage(handset, text).Ok());
    return text;
  }
  // For sends that must be accepted. Tests of refusals call the proxy themselves, since a failed
  // call here counts as a failure of the test.
  int32_t Send(const std::string& phone, const std::string& text, int32_t handset,
               int32_t type = mtTextMessage) {
    int32_t id = 0;
    EXPECT_TRUE(m_proxy->SendMessage(phone, text, type, handset, id).Ok());
    return id;
  }

  // Declared before the proxy, so that the proxy is destroyed first, while the server object still
  // exists.
  TestServer m_server;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

// A job for handset 2 goes out through slot 2 alone, with its number rewritten on the way: with
// the expression set here, "07700 900123" loses its blank and its leading 0 becomes 44, which
// gives "447700900123".
TEST_F(EngineOnBus, SendOnGivenHandsetReachesThatTransport) {
  // Slots 1 and 3 are enabled too, so that a job taken by the wrong slot would leave a record
  // there.
  for (int32_t n : {1, 2, 3}) TestServer::EnableTestSlot(n);
  TestServer::SetRootValue("NumberProcessingExpr", "1,0*,44*");
  StartServer();

  int32_t id = Send("07700 900123", "Hello two", 2);
  EXPECT_EQ(FinalStatus(id), jsSent);

  auto sent = ReadSent(2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].jobId, id);
  EXPECT_EQ(sent[0].phoneNumber, "447700900123");
  EXPECT_EQ(sent[0].userData, "Hello two");
  EXPECT_EQ(sent[0].messageType, mtTextMessage);
  EXPECT_TRUE(ReadSent(1).empty());
  EXPECT_TRUE(ReadSent(3).empty());
}

// Handset 0 leaves the choice of the slot to the engine, so the test does not ask which slot took
// which job. It gathers the records of all slots and compares them with the ids given out: a lost
// job would be missing from the list, and one sent twice would appear twice.
TEST_F(EngineOnBus, SendOnHandsetZeroReachesExactlyOneTransport) {
  for (int32_t n : {1, 2, 3}) TestServer::EnableTestSlot(n);
  StartServer();

  std::vector<int32_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(Send("4477009001" + std::to_string(i), "any", 0));
  for (int32_t id : ids) EXPECT_EQ(FinalStatus(id), jsSent);

  std::vector<int32_t> seen;
  for (int32_t n = 1; n <= 8; ++n) {
    for (const auto& record : ReadSent(n)) seen.push_back(record.jobId);
  }
  // Only the records need sorting, as they are read slot by slot. The ids are compared as they
  // came, which relies on each send getting a larger id than the one before.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, ids);
}

// The script keeps the first send from ending until the release file is written, so the test
// itself decides how long the job stays in the transport's hands.
TEST_F(EngineOnBus, StatusPendingWhileSendingThenSent) {
  TestServer::EnableTestSlot(1);
  WriteControlFile(1, "script", "hold\n");
  StartServer();

  int32_t id = Send("447700900123", "held", 1);
  // The record appears when the send begins, not when it ends, so one record shows that the worker
  // has reached the transport.
  ASSERT_TRUE(WaitUntil([] { return ReadSent(1).size() == 1; }));
  // Taken by the worker and inside the transport's send: still pending for the client.
  EXPECT_EQ(SendStatus(id), jsPending);
  int32_t queued = -1;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(queued).Ok());
  // The count covers the job in hand as well as jobs still waiting; it falls to 0 only after the
  // job is done.
  EXPECT_EQ(queued, 1);

  WriteControlFile(1, "release", "");
  EXPECT_EQ(FinalStatus(id), jsSent);
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(queued).Ok());
  EXPECT_EQ(queued, 0);
}

// One row of the retry test: what the transport answers to each attempt, and what must come of it.
struct FailureCase {
  const char* name;
  const char* script;  // outcomes of the successive attempts
  // An ordinary member name here; the language gives final a meaning only in class heads and after
  // virtual functions.
  EnumJobStatus final;
  // Counts records at the transport, including attempts the engine does not count. In
  // UncountedFailuresRetried four such failures and the closing ok make 5, although the limit is
  // 3.
  size_t attempts;
};

// MaxSendRetries is 3: three counted failures are final.
const FailureCase kFailureCases[] = {
    {"CommsErrorsEndAsCommsError", "comms\ncomms\ncomms\n", jsErrPhoneCommsError, 3},
    {"CmsError28IsInvalidNumber", "cms:28\ncms:28\ncms:28\n", jsErrNumberInvalid, 3},
    {"CmsError500IsInvalidNumber", "cms:500\ncms:500\ncms:500\n", jsErrNumberInvalid, 3},
    {"OtherCmsErrorIsNetworkFailure", "cms:38\ncms:38\ncms:38\n", jsErrNetworkFailure, 3},
    {"RejectedByPlugInIsInvalidNumber", "rejected\nrejected\nrejected\n", jsErrNumberInvalid, 3},
    {"DroppedConnectionIsCommsError", "disconnect\ndisconnect\ndisconnect\n", jsErrPhoneCommsError,
     3},
    {"RetrySucceeds", "comms\ncms:38\nok\n", jsSent, 3},
    // Not counted as attempts: tried again without limit.
    {"UncountedFailuresRetried", "com\ncomms-noattempt\ncom\ncom\nok\n", jsSent, 5},
};

class EngineFailures : public EngineOnBus, public testing::WithParamInterface<FailureCase> {};

// The limit covers all counted attempts, the first included: three failures leave three records
// and no fourth. RetrySucceeds uses the last one allowed, with two counted failures and then ok on
// the third.
TEST_P(EngineFailures, EndInMappedStatusAfterRetries) {
  TestServer::EnableTestSlot(4);
  TestServer::SetRootValue("MaxSendRetries", "3");
  WriteControlFile(4, "script", GetParam().script);
  StartServer();

  int32_t id = Send("447700900123", "retried", 4);
  // The job reads as pending between attempts, so this waits through all the retries and sees only
  // the last outcome.
  EXPECT_EQ(FinalStatus(id), GetParam().final);
  auto sent = ReadSent(4);
  EXPECT_EQ(sent.size(), GetParam().attempts);
  // A retry is the same job again and keeps its id.
  for (const auto& record : sent) EXPECT_EQ(record.jobId, id);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, EngineFailures, testing::ValuesIn(kFailureCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Runs one job that is sent and one that fails for good, and compares the whole log file with the
// two rows expected.
TEST_F(EngineOnBus, SentAndFinallyFailedJobsAreLogged) {
  TestServer::EnableTestSlot(1);
  // With one attempt allowed the first failure is final, so the two outcomes in the script belong
  // to one job each.
  TestServer::SetRootValue("MaxSendRetries", "1");
  const std::string file = m_server.Home() + "/outgoing-log.txt";
  TestServer::SetRootValue("SMSLogOutgoingEnabled", "1");
  TestServer::SetRootValue("SMSLogOutgoingType", "1");
  // The columns of a row follow this order. The first row therefore reads id, number, text, slot
  // 1, status 2 (jsSent) and type 1; the second has status 3 (jsErrNumberInvalid). The comma in
  // "Hi, there" is logged as a semicolon, which keeps the columns apart.
  TestServer::SetRootValue("SMSLogOutgoingFields",
                           "Id,PhoneNumber,Data,Transport,Status,MessageType");
  TestServer::SetRootValue("SMSLogOutgoingFilename", file);
  WriteControlFile(1, "script", "ok\ncms:28\n");
  StartServer();

  const int32_t sent = Send("+44 7700 900123", "Hi, there", 1);
  // Waiting here before the next send fixes which job meets which outcome, and the order of the
  // rows.
  EXPECT_EQ(FinalStatus(sent), jsSent);
  const int32_t failed = Send("447700900124", "Bye", 1);
  EXPECT_EQ(FinalStatus(failed), jsErrNumberInvalid);
  // The sent row carries the processed number, the failed one the number as given.
  const std::string expected = std::to_string(sent) + ",447700900123,Hi; there,1,2,1\n" +
                               std::to_string(failed) + ",447700900124,Bye,1,3,1\n";
  std::string logged;
  // The whole file is read afresh on each try, so a row that is not there yet only means another
  // round. When the wait runs out, the last content read is printed.
  EXPECT_TRUE(WaitUntil([&] {
    std::ifstream in(file);
    logged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return logged == expected;
  })) << logged;
}

// Every id not in the mailbox read as sent: jobs lost in a restart and made-up ids alike.
TEST_F(EngineOnBus, OnlyIssuedIdsReadAsSent) {
  TestServer::EnableTestSlot(1);
  StartServer();
  const int32_t sent = Send("447700900123", "goes", 1);
  EXPECT_EQ(FinalStatus(sent), jsSent);
  EXPECT_EQ(SendStatus(sent), jsSent);  // handed out as final, gone from the mailbox
  // Slot 2 is not enabled, so this job is still in the mailbox when the server stops, and is lost
  // with it.
  const int32_t lost = Send("447700900123", "waits on a disabled slot", 2);

  auto unknown = [&](int32_t id) {
    EnumJobStatus status = jsPending;
    auto result = m_proxy->GetSendStatus(id, status);
    EXPECT_EQ(result.hr, E_INVALIDARG) << id;
    EXPECT_EQ(result.description,
              "COM Exception raised\nFunction: CSMSEngine::GetSendStatus\nDescription: unknown "
              "message id")
        << id;
  };
  // These two sends were the only ones, so sent and lost are the first and last ids given out. The
  // ids just before and just after them must be unknown, as must 0 and a negative one.
  for (int32_t id : {sent - 1, lost + 1, 0, -7}) unknown(id);

  // The restarted server never gave out the ids of the one before.
  ASSERT_TRUE(m_server.Stop());
  // The new server has issued nothing yet, so the id of the finished job and that of the lost one
  // must both be refused.
  StartServer();
  unknown(sent);
  unknown(lost);
}

// One send that must be refused. The text is given only by its length and filled with x, and the
// description leaves out the prefix that all refusals of SendMessage share.
struct RefusedSend {
  const char* name;
  std::string phone;
  size_t textLength;
  int32_t handset;
  std::string description;
  // Has a default and stands last, so that a row can leave it out.
  int32_t type = mtTextMessage;
};
// The check names the first character it refuses: the first ';' in "07700;900125;AT+CFUN=0", and
// for a no-break space the first of its UTF-8 bytes C2 A0. The limit of 50 counts digits alone, so
// a plus and 51 sevens are reported as 51 digits.
const RefusedSend kRefusedSends[] = {
    {"HandsetNine", "447700900123", 5, 9, "Invalid handset number"},
    {"HandsetNegative", "447700900123", 5, -1, "Invalid handset number"},
    {"HandsetLargest", "447700900123", 5, INT32_MAX, "Invalid handset number"},
    // The semicolons and letters were dropped and the digits glued into another number.
    {"CommandInNumber", "07700;900125;AT+CFUN=0", 5, 1,
     "Invalid character ';' in phone number: only digits, blanks, a leading + and the "
     "separators - . ( ) / are allowed"},
    {"PlusInside", "44+7700900123", 5, 1,
     "Invalid character '+' in phone number: only digits, blanks, a leading + and the "
     "separators - . ( ) / are allowed"},
    {"NonAsciiShownInHex", "07700\u00a0900123", 5, 1,
     "Invalid character 0xC2 in phone number: only digits, blanks, a leading + and the "
     "separators - . ( ) / are allowed"},
    {"TextBeyondEveryType", "447700900123", CHandsets::kMaxMessageLength + 1, 1,
     "Message too long: 156061 bytes, at most 156060"},
    // Numbers the handset would cut to another one, or that name nobody.
    {"NumberOf100000Digits", std::string(100000, '7'), 5, 1,
     "Invalid phone number: 100000 digits, at most 50"},
    {"NumberBeyondTheDigitsSent", "+" + std::string(51, '7'), 5, 1,
     "Invalid phone number: 51 digits, at most 50"},
    {"EmptyNumber", "", 5, 1, "Invalid phone number: it is empty"},
    {"NumberWithoutDigits", " + ", 5, 1, "Invalid phone number: it holds no digit"},
};

class EngineRefusesSend : public EngineOnBus, public testing::WithParamInterface<RefusedSend> {};

// No slot is enabled, so a job queued in spite of the refusal would stay in the mailbox and show
// in the count.
TEST_P(EngineRefusesSend, BeforeAnythingIsQueued) {
  StartServer();
  const RefusedSend& c = GetParam();
  // Not an id the server would give out; finding it unchanged below shows that a refused call does
  // not write the out argument.
  int32_t id = -1;
  auto result =
      m_proxy->SendMessage(c.phone, std::string(c.textLength, 'x'), c.type, c.handset, id);
  EXPECT_EQ(result.hr, E_INVALIDARG);
  EXPECT_EQ(result.description,
            std::string("COM Exception raised\nFunction: CSMSEngine::SendMessage\nDescription: ") +
                c.description);
  EXPECT_EQ(id, -1);
  int32_t count = -1;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
  EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, EngineRefusesSend, testing::ValuesIn(kRefusedSends),
                         [](const auto& i) { return std::string(i.param.name); });

// Types other than 1-3 get an Id and end with jsInvalidJobType at the worker; a number longer
// than 50 characters whose digits fit is sent, as its digits. (Both were refused with
// E_INVALIDARG on the mailbox road, where no 50-character column exists.)
TEST_F(EngineOnBus, TheWorkerJudgesTypesAndANumberIsJudgedByItsDigits) {
  TestServer::EnableTestSlot(1);
  StartServer();
  // The nearest values on either side of the valid types. The send itself succeeds and gives an
  // id; only the status tells that the type was wrong.
  for (int32_t type : {0, 4}) {
    const int32_t id = Send("447700900123", "no such type", 1, type);
    EXPECT_GT(id, 0) << type;
    EXPECT_EQ(FinalStatus(id), jsInvalidJobType) << type;
  }
  // Holds 33 digits among its separators, so it is longer than 50 characters while its digits stay
  // within the limit. The last 30 are compared below, leaving out the leading 440, which number
  // processing may rewrite.
  const std::string formatted = "+44 (0) 7700 900 123 / 4567 / 8901 / 2345 / 6789 / 0123";
  ASSERT_GT(formatted.size(), 50u);
  const int32_t id = Send(formatted, "long formatted number", 1);
  EXPECT_EQ(FinalStatus(id), jsSent);
  const auto sent = ReadSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].jobId, id);
  const std::string digits =
      "770090012345678901234567890123";  // the expression may change the start
  // Guards the subtraction below: with a shorter number the unsigned difference would wrap round
  // and substr would throw.
  ASSERT_GE(sent[0].phoneNumber.size(), digits.size());
  EXPECT_EQ(sent[0].phoneNumber.substr(sent[0].phoneNumber.size() - digits.size()), digits);
}

// The counterpart of the refused sends: each argument here lies on a limit and must still pass.
// Between them they use handsets 0 and 8, all the separators allowed, the longest text and a
// number of exactly 50 digits.
TEST_F(EngineOnBus, SendAcceptsTheLimitsOfItsArguments) {
  StartServer();
  // Slots are disabled: the jobs wait.
  Send("447700900123", "any handset", 0);
  Send("447700900123", "last handset", 8);
  Send(" +44 (0)7700-900.123/4", "separators", 1);
  Send("447700900123", std::string(CHandsets::kMaxMessageLength, 'x'), 1);
  Send(std::string(50, '7'), "longest number", 1, mtDataMessage);
  int32_t count = -1;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
  // One waiting job for each of the five sends; a refusal would lower the count.
  EXPECT_EQ(count, 5);
}

// Follows the outgoing count through two sends and a purge, from 2 to 0, then collects from an
// incoming queue that holds nothing.
TEST_F(EngineOnBus, CountsPurgeAndEmptyCollection) {
  StartServer();
  // Slot 3 is disabled: its jobs wait.
  int32_t first = Send("447700900123", "waits", 3);
  Send("447700900124", "waits too", 3);
  int32_t count = -1;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(SendStatus(first), jsPending);

  ASSERT_TRUE(m_proxy->PurgeOutgoungMsgQueue().Ok());
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
  EXPECT_EQ(count, 0);

  ASSERT_TRUE(m_proxy->NumberOfQueuedIncomingMsgs(count).Ok());
  EXPECT_EQ(count, 0);
  // Filled beforehand, so that the empty texts and zeros checked below must have come from the
  // reply.
  SMSEngineProxy::ReceivedMessage message{"x", "y", 7, 7, "z"};
  ASSERT_TRUE(m_proxy->GetMessage(0, message).Ok());
  EXPECT_EQ(message.phoneNumber, "");
  EXPECT_EQ(message.message, "");
  EXPECT_EQ(message.messageType, 0);
  EXPECT_EQ(message.handset, 0);
  EXPECT_EQ(message.timeStamp, "");
}

// The mailbox takes 150 jobs. The next send fails with E_FAIL and not E_INVALIDARG, since its
// arguments are good and only the room is missing.
TEST_F(EngineOnBus, FullMailboxRefusesSendAndKeepsJobs) {
  StartServer();
  // Slot 6 is disabled: its jobs wait, and the mailbox fills.
  std::vector<int32_t> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(Send("447700900123", "waits", 6));
  int32_t id = 0;
  // Called on the proxy directly, because Send expects success.
  auto refused = m_proxy->SendMessage("447700900123", "one too many", mtTextMessage, 6, id);
  EXPECT_EQ(refused.hr, E_FAIL);
  EXPECT_NE(refused.description.find("Mailbox full"), std::string::npos) << refused.description;
  // Nothing was dropped: the oldest job still waits.
  EXPECT_EQ(SendStatus(ids.front()), jsPending);
  int32_t count = 0;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
  EXPECT_EQ(count, 150);
}

// Takes one value through its life: set, read, deleted, read again. The calling user must count as
// an administrator, or the set and the delete would be refused.
TEST_F(EngineOnBus, ConfigurationParametersOfAdministrator) {
  StartServer();
  const std::string slot = "\\Handsets\\1";
  ASSERT_TRUE(m_proxy->SetConfigurationParameter(slot, "CommPort", "/dev/ttyS9").Ok());
  int32_t exists = -1;
  std::string value;
  ASSERT_TRUE(m_proxy->GetConfigurationParameter(slot, "CommPort", exists, value).Ok());
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(value, "/dev/ttyS9");
  ASSERT_TRUE(m_proxy->ConfigurationParameterExists(slot, "CommPort", exists).Ok());
  EXPECT_EQ(exists, 1);

  ASSERT_TRUE(m_proxy->DeleteConfigurationParameter(slot, "CommPort", exists).Ok());
  EXPECT_EQ(exists, 1);
  ASSERT_TRUE(m_proxy->ConfigurationParameterExists(slot, "CommPort", exists).Ok());
  EXPECT_EQ(exists, 0);
  // Reading a missing value is a success with exists 0. The variable still held "/dev/ttyS9", so
  // the empty text shows that the reply overwrites it.
  ASSERT_TRUE(m_proxy->GetConfigurationParameter(slot, "CommPort", exists, value).Ok());
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(value, "");
  // Deleting what is already gone succeeds too, and only exists tells the difference.
  ASSERT_TRUE(m_proxy->DeleteConfigurationParameter(slot, "CommPort", exists).Ok());
  EXPECT_EQ(exists, 0);

  // A path must be empty or begin with a backslash: nothing outside the product key.
  EXPECT_EQ(m_proxy->GetConfigurationParameter("Handsets", "CommPort", exists, value).hr,
            E_INVALIDARG);
  // A name of a megabyte is refused before the store sees it, and not echoed.
  const auto refused = m_proxy->SetConfigurationParameter(slot, std::string(1 << 20, 'n'), "1");
  EXPECT_EQ(refused.hr, E_INVALIDARG);
  EXPECT_EQ(refused.description,
            "COM Exception raised\nFunction: CSMSEngine::SetConfigurationParameter\nDescription: "
            "Invalid configuration value name: 1048576 characters, at most 16383");
}

// Brings four slots into different states at once: 1 connected, 2 connected but temporary, 3
// refused by its transport and 4 disabled. Status and text are separate answers: slot 2 has the
// same status as slot 1 but the text "Waiting".
TEST_F(EngineOnBus, StatusAndTextsOfEngineAndHandsets) {
  TestServer::EnableTestSlot(1);
  TestServer::EnableTestSlot(2);
  WriteControlFile(2, "temporary", "");
  TestServer::EnableTestSlot(3);
  WriteControlFile(3, "connect", "comms");  // slot 3 cannot connect
  WriteControlFile(1, "signal", "75");
  StartServer();

  // The slots reach their states in their own time, so all four are awaited together before any
  // text is read.
  ASSERT_TRUE(WaitUntil([&] {
    return HandsetStatus(1) == hsConnected && HandsetStatus(2) == hsConnected &&
           HandsetStatus(3) == hsDeviceFailure && HandsetStatus(4) == hsDisabled;
  }));
  EXPECT_EQ(HandsetText(1), "Connected");
  EXPECT_EQ(HandsetText(2), "Waiting");
  EXPECT_EQ(HandsetText(3), "Test transport: connection refused");
  EXPECT_EQ(HandsetText(4), "Disabled");
  EXPECT_EQ(EngineStatus(), esRunning);
  std::string text;
  ASSERT_TRUE(m_proxy->GetErrorMessage(text).Ok());
  // Slot 4 is disabled and not among the devices counted, hence 1 out of 3. One failed device
  // leaves the engine itself running, as checked above.
  EXPECT_EQ(text, "Warning: 1 out of 3 devices have failures");

  int32_t available = -1, percent = -1;
  ASSERT_TRUE(m_proxy->GetHandsetSignalStrengthInformation(1, available, percent).Ok());
  EXPECT_EQ(available, 1);
  EXPECT_EQ(percent, 75);
  // A disabled slot is a success with both numbers 0; the 1 and 75 left from the call before must
  // be replaced.
  ASSERT_TRUE(m_proxy->GetHandsetSignalStrengthInformation(4, available, percent).Ok());
  EXPECT_EQ(available, 0);
  EXPECT_EQ(percent, 0);
}

TEST_F(EngineOnBus, NoEnabledSlotWarns) {
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(8) == hsDisabled; }));
  std::string text;
  // The warning is the out argument of a call that succeeds, so a client has to read the text to
  // learn of it.
  ASSERT_TRUE(m_proxy->GetErrorMessage(text).Ok());
  EXPECT_EQ(text, "Warning: No transports are enabled");
}

// A transport that cannot be created weighs more than one that cannot connect: it puts the whole
// engine into esFailure, where a refused connection gives only a warning. The other slots send all
// the same.
TEST_F(EngineOnBus, SlotWithoutTransportFailsAloneAndOthersWork) {
  TestServer::EnableTestSlot(1);
  TestServer::EnableTestSlot(2);
  TestServer::SetSlotValue(1, "Transport", "NoSuchPlugIn");
  StartServer();

  // Read without waiting: the failure must already stand when the server has started.
  EXPECT_EQ(HandsetStatus(1), hsSystemFailure);
  EXPECT_EQ(HandsetText(1), "System Failure");
  EXPECT_EQ(EngineStatus(), esFailure);
  std::string text;
  ASSERT_TRUE(m_proxy->GetErrorMessage(text).Ok());
  EXPECT_EQ(text, "Cannot create transport");

  int32_t id = Send("447700900123", "still works", 2);
  EXPECT_EQ(FinalStatus(id), jsSent);
}

TEST_F(EngineOnBus, BadHandsetNumbersRefused) {
  StartServer();
  // SendMessage takes 0 as any handset, but a status belongs to a single slot, so here 0 is
  // refused like 9 and -1.
  for (int32_t bad : {0, 9, -1}) {
    EnumHandsetStatus status;
    auto result = m_proxy->GetHandsetStatus(bad, status);
    EXPECT_EQ(result.hr, E_INVALIDARG) << bad;
    EXPECT_EQ(result.description,
              "COM Exception raised\nFunction: CSMSEngine::GetStatus\nDescription: Invalid "
              "handset number");
    std::string text;
    EXPECT_EQ(m_proxy->GetHandsetStatusMessage(bad, text).hr, E_INVALIDARG) << bad;
    int32_t available, percent;
    EXPECT_EQ(m_proxy->GetHandsetSignalStrengthInformation(bad, available, percent).hr,
              E_INVALIDARG)
        << bad;
  }
  EnumHandsetStatus status;
  // Both ends of the valid range are accepted.
  EXPECT_TRUE(m_proxy->GetHandsetStatus(1, status).Ok());
  EXPECT_TRUE(m_proxy->GetHandsetStatus(8, status).Ok());
}

// A stopped engine still takes jobs. They wait as pending, nothing reaches the transport, and the
// next Start sends them.
TEST_F(EngineOnBus, StopThenStartSendsWaitingJob) {
  TestServer::EnableTestSlot(1);
  StartServer();
  // Awaited first, so that the hsDisconnected seen after the stop is a real change.
  ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(1) == hsConnected; }));

  ASSERT_TRUE(m_proxy->Stop().Ok());
  // Stop can answer before the engine has come to rest, so its end is awaited; after Start the
  // running state is checked at once.
  ASSERT_TRUE(WaitUntil([&] { return EngineStatus() == esStopped; }));
  EXPECT_EQ(HandsetStatus(1), hsDisconnected);
  EXPECT_TRUE(m_proxy->Stop().Ok());  // stopping a stopped engine changes nothing
  EXPECT_EQ(EngineStatus(), esStopped);

  int32_t id = Send("447700900123", "waits for start", 1);
  EXPECT_EQ(SendStatus(id), jsPending);
  EXPECT_TRUE(ReadSent(1).empty());

  ASSERT_TRUE(m_proxy->Start().Ok());
  EXPECT_EQ(EngineStatus(), esRunning);
  EXPECT_TRUE(m_proxy->Start().Ok());  // already running: still S_OK, still running
  EXPECT_EQ(EngineStatus(), esRunning);
  EXPECT_EQ(FinalStatus(id), jsSent);
}

// A stop lets a worker finish the job in hand for the drain time (here 1 s), then aborts it.
TEST_F(EngineOnBus, StopEndsWorkerHangingInSend) {
  TestServer::EnableTestSlot(1);
  WriteControlFile(1, "script", "hang\n");
  // An option of the server's start, so it must be added before StartServer.
  m_server.AddServerOption("--stop-drain-ms", "1000");
  StartServer();

  int32_t id = Send("447700900123", "hangs", 1);
  // The stop must find the worker inside the send; stopping earlier would only leave a waiting job
  // and test nothing of the drain.
  ASSERT_TRUE(WaitUntil([] { return ReadSent(1).size() == 1; }));
  ASSERT_TRUE(m_proxy->Stop().Ok());
  EXPECT_TRUE(WaitUntil([&] { return EngineStatus() == esStopped; }));
  // The aborted send was a counted attempt; the job waits for the next start.
  EXPECT_EQ(SendStatus(id), jsPending);
  EXPECT_TRUE(m_server.Stop());
}

// When nobody can tell whether the message went out, a repeat could deliver it twice. The job must
// therefore end as failed after one attempt, with an event that says it may have been sent.
TEST_F(EngineOnBus, SendOfUnknownOutcomeEndsFailedAndIsNotRepeated) {
  platform::eventlog::testing::EventLogCapture events;
  // Set before the server starts, so that the server sees it, and removed right after, so that
  // servers of later tests do not.
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  TestServer::EnableTestSlot(1);
  WriteControlFile(1, "script", "unknown\n");
  StartServer();
  unsetenv("VELUMO_EVENTLOG_SOCKET");

  // Five attempts are allowed, yet the first one ends the job.
  const int32_t id = Send("447700900123", "maybe out", 1);
  EXPECT_EQ(FinalStatus(id), jsErrPhoneCommsError);
  // The slot goes on with the next job. Together the two leave exactly two records, which shows
  // that the first was not tried again.
  EXPECT_EQ(FinalStatus(Send("447700900123", "next one", 1)), jsSent);
  const auto sent = ReadSent(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].jobId, id);
  bool reported = false;
  while (auto record = events.Next()) {
    // The blank after the id matters: without it, the search for message 1 would also match
    // message 12.
    if (record->severity == 3 && record->text.find("may have been sent") != std::string::npos &&
        record->text.find("Message " + std::to_string(id) + " ") != std::string::npos) {
      reported = true;
      break;
    }
  }
  EXPECT_TRUE(reported);
}

// Slot 5 is enabled only after the server has come up without it; RefreshConfiguration alone, with
// no restart, must connect it and let it send.
TEST_F(EngineOnBus, RefreshConfigurationPicksUpChangedSlot) {
  StartServer();
  // Makes sure the slot was seen as disabled before the change.
  ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(5) == hsDisabled; }));

  TestServer::EnableTestSlot(5);
  ASSERT_TRUE(m_proxy->RefreshConfiguration().Ok());
  ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(5) == hsConnected; }));

  int32_t id = Send("447700900123", "after refresh", 5);
  EXPECT_EQ(FinalStatus(id), jsSent);
  EXPECT_EQ(ReadSent(5).size(), 1u);
}

// The checks of a caller that is not an administrator, run by this program re-executed as
// nobody (a forked child must not use the bus library its parent's threads hold). The exit
// code: 0 when every check held, 10 + n when the n-th failed.
int NobodyClientChecks() {
  std::unique_ptr<SMSEngineProxy> proxy;
  // Code 10 means that no proxy could be opened, so nothing was checked at all.
  if (!SMSEngineProxy::Open(proxy).Ok()) return 10;
  if (proxy->Stop().hr != E_ACCESSDENIED) return 11;
  if (proxy->RefreshConfiguration().hr != E_ACCESSDENIED) return 12;
  if (proxy->PurgeOutgoungMsgQueue().hr != E_ACCESSDENIED) return 13;
  if (proxy->SetConfigurationParameter("", "MaxSendRetries", "0").hr != E_ACCESSDENIED) return 14;
  // Sending, receiving and statuses are for users: the text names the group to join.
  const std::string refusal = platform::ipc::UserAccessDeniedText("the SMS server");
  int32_t id = 0;
  auto status = proxy->SendMessage("447700900123", "from nobody", 1, 1, id);
  // The text is compared as well as the code, since the administrative calls above fail with the
  // same code.
  if (status.hr != E_ACCESSDENIED || status.description != refusal) return 15;
  EnumEngineStatus engineStatus;
  status = proxy->GetStatus(engineStatus);
  if (status.hr != E_ACCESSDENIED || status.description != refusal) return 16;
  SMSEngineProxy::ReceivedMessage message;
  status = proxy->GetMessage(0, message);
  if (status.hr != E_ACCESSDENIED || status.description != refusal) return 17;
  return 0;
}

// Runs while the program's globals are set up, before main. With the variable set, the process
// does the checks and leaves through _exit without starting any test; otherwise this is just 0.
const int kNobodyClient = [] {
  if (getenv("VELUMO_TEST_NOBODY_CLIENT")) _exit(NobodyClientChecks());
  return 0;
}();

// Starts this program again as a user without rights and reads the result from its exit code, then
// checks as the original user that the refused calls left no trace.
TEST_F(EngineOnBus, CallerOutsideTheGroupsRefusedStopAndSend) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  TestServer::EnableTestSlot(1);
  StartServer();

  pid_t pid = fork();
  if (pid == 0) {
    // The order matters: changing the groups takes root's rights, so the user id is given up last.
    // If a step fails, the child ends with 97 instead of running the checks with rights it should
    // have lost.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(97);
    setenv("VELUMO_TEST_NOBODY_CLIENT", "1", 1);
    // Returns only when it fails. The 96 that follows is distinct from 97 and from the codes 10 to
    // 17 of the checks.
    execl("/proc/self/exe", "engine_bus_test", static_cast<char*>(nullptr));
    _exit(96);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code below has a meaning only when the child ended by itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refused Stop did not stop the engine, and the refused send neither queued a job nor
  // reached slot 1, which was enabled and would have sent it.
  EXPECT_EQ(EngineStatus(), esRunning);
  int32_t queued = -1;
  ASSERT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(queued).Ok());
  EXPECT_EQ(queued, 0);
  EXPECT_TRUE(ReadSent(1).empty());
}

}  // namespace
