// Requests through the gateway client to two fake gateways: fail-over and back, the
// identification, the gateway's request to wait, and what traces and the event log show.

#include "plugins/http/CSMSGatewayProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/log/CLogFile.h"
#include "plugins/http/CSMSGatewayService.h"
#include "plugins/http/GatewayStatus.h"
#include "plugins/http/GatewayTestFixture.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"

namespace plugins::http {
namespace {

// Has the leading ampersand that joins it to the form; SetClientIdentification builds the same
// text without one. The values must match those the fixture's constructor sets.
constexpr const char* kIdentification =
    "&clientid=HTTPTransport&clientver=4.4.12.0&appid=Velumo&appver=5.2";

// Joins one service to the two fake gateways. Members are destroyed in reverse order, so the
// service goes before the log it points to, and the log before the directory holding its file.
class GatewayClient : public testing::GatewayFixture {
 protected:
  // The second value, in milliseconds, bounds how long a hanging gateway holds a request, so 1500
  // keeps the "hang" case short.
  GatewayClient() : m_service({2000, 1500}) {
    m_log.Open(m_dir.Path() + "/trace.log");
    m_service.SetTraceLog(&m_log);
    m_service.SetClientIdentification("HTTPTransport", "4.4.12.0", "Velumo", "5.2");
    m_service.SetGateways(m_primary.Address(), m_backup.Address(), "", "", "");
    // Records the requested wait instead of sleeping; returning true lets the request go on to its
    // second try.
    m_service.Proxy().SetWaitForTest([this](int seconds) {
      m_waits.push_back(seconds);
      return true;
    });
  }
  // Sends one fixed message, so that requests differ only in the password. With maxConcat 1, no
  // user context and no delivery report, the form's only optional field is userkey.
  int SendText(const std::string& password = "secret") {
    int status = -1;
    m_service.SendTextMessage("velumo", password, "447700900123", "DORVIK", "Hi", "1", "", false, 1,
                              status);
    return status;
  }
  // Reads the file afresh on each call and gives an empty string when there is none, so it can be
  // polled while a request is running.
  std::string Trace() {
    std::ifstream in(m_dir.Path() + "/trace.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testpeers::TempDir m_dir;
  CLogFile m_log;
  CSMSGatewayService m_service;
  std::vector<int> m_waits;
};

// A rejected number is an answer but not a success, so the second request still carries the
// identification. That one is accepted, and the third goes out without it.
TEST_F(GatewayClient, IdentificationGoesToThePrimaryUntilASendWithItSucceeds) {
  // Built with TextForm itself, so this test pins only the page and what follows the form; the
  // form's own bytes are checked in the form tests.
  const std::string form =
      "/smsgateway/default.aspx " + CSMSGatewayService::TextForm("velumo", "secret", "447700900123",
                                                                 "DORVIK", "Hi", "1", "", false, 1);
  m_primary.Next("reject:INVALID_NUMBER");
  EXPECT_EQ(SendText(), kStatusInvalidNumber);
  EXPECT_EQ(SendText(), kStatusOk);
  EXPECT_EQ(SendText(), kStatusOk);
  int status = -1;
  EXPECT_EQ(m_service.GetBalance("velumo", "secret", status), 250);
  EXPECT_EQ(status, kStatusOk);
  const std::vector<std::string> expected = {
      form + kIdentification, form + kIdentification, form,
      "/smsgateway/getbalance/default.aspx username=velumo&password=secret"};
  EXPECT_EQ(m_primary.Requests(), expected);

  // A balance query never carries it, even before any success in the process.
  GatewayFailover::Process().Reset();
  m_primary.Reset();
  m_service.GetBalance("velumo", "secret", status);
  EXPECT_EQ(m_primary.Requests().back(),
            "/smsgateway/getbalance/default.aspx username=velumo&password=secret");
}

TEST_F(GatewayClient, FailsOverToTheBackupAndReturnsAfter300Seconds) {
  // Covers a connection reset, two error answers from the gateway, an HTTP error status and a
  // reply without the "ID:" marker. Each must lead to one try at the backup within the same send.
  for (const char* failure : {"refuse", "reject:GATEWAY_ERROR", "reject:INTERNAL_ERROR", "status:500",
                              "raw:<html>no marker</html>"}) {
    // Fail-over state is shared by the whole process, so it is cleared here to keep one failure
    // mode from affecting the next.
    GatewayFailover::Process().Reset();
    m_primary.Reset();
    m_backup.Reset();
    m_primary.SetMode(failure);
    EXPECT_EQ(SendText(), kStatusOk) << failure;
    EXPECT_EQ(Count(m_primary), 1u) << failure;
    EXPECT_EQ(Count(m_backup), 1u) << failure;
    // The backup's form carries no identification.
    EXPECT_EQ(m_backup.Requests()[0].find("clientid"), std::string::npos);

    // Brackets the limit from both sides: 299999 ms after the failure the primary is still
    // avoided, and 2 ms more make 300001, past the 300000.
    Advance(299999);
    EXPECT_EQ(SendText(), kStatusOk);
    EXPECT_EQ(Count(m_primary), 1u) << "the failed primary is avoided";
    EXPECT_EQ(Count(m_backup), 2u);

    m_primary.SetMode("accept");
    Advance(2);
    EXPECT_EQ(SendText(), kStatusOk);
    EXPECT_EQ(Count(m_primary), 2u) << "back to the primary after 300000 ms";
    EXPECT_EQ(Count(m_backup), 2u);
  }
}

// With both gateways refusing, one send tries each of them once and then gives up with a
// connection error.
TEST_F(GatewayClient, BothFailedLatelyTriesTheBackupFirst) {
  m_primary.SetMode("refuse");
  m_backup.SetMode("refuse");
  EXPECT_EQ(SendText(), kStatusConnectionError);
  EXPECT_EQ(Count(m_primary), 1u);
  EXPECT_EQ(Count(m_backup), 1u);

  m_primary.SetMode("accept");
  // One second is far inside the 300 seconds, so both failures still count at the next send.
  Advance(1000);
  EXPECT_EQ(SendText(), kStatusOk);
  // The count proves the order: the primary accepts by now, so had it gone first, the backup would
  // have stayed at 1.
  EXPECT_EQ(Count(m_backup), 2u) << "the backup went first";
  EXPECT_EQ(Count(m_primary), 2u);
}

// A gateway that took the whole form and then did not answer (silent until the time-out, or
// closing without a reply) may have sent the message: the backup got it too, and the job was
// posted again on every later pass. The exchange ends unknown; no other gateway gets it.
// A gateway that reset the connection with the form unread did not take it: the backup does.
TEST_F(GatewayClient, AGatewayThatTookTheFormWithoutAnsweringIsNotFollowedByTheBackup) {
  // The last field is the number of requests the backup must have seen after the send.
  const struct {
    const char* outcome;
    int status;
    size_t backup;
  } cases[] = {{"hang", kStatusOutcomeUnknown, 0},
               {"fail", kStatusOutcomeUnknown, 0},
               {"refuse", kStatusOk, 1}};
  for (const auto& [outcome, status, backup] : cases) {
    GatewayFailover::Process().Reset();
    m_primary.Reset();
    m_backup.Reset();
    m_primary.SetMode(outcome);
    EXPECT_EQ(SendText(), status) << outcome;
    EXPECT_EQ(Count(m_primary), 1u) << outcome;
    EXPECT_EQ(Count(m_backup), backup) << outcome;
    // Only an unknown outcome has a gateway to name, and the name is the full page address, not
    // just the base.
    if (status == kStatusOutcomeUnknown) {
      EXPECT_EQ(m_service.Proxy().UnansweredGateway(),
                m_primary.Address() + "/smsgateway/default.aspx")
          << outcome;
    }
  }
}

// A wait of up to 120 seconds is taken as asked, a longer one is replaced by 15, and a negative
// one becomes 0.
TEST_F(GatewayClient, DelayWaitsAndAsksOnce) {
  const std::pair<std::string, int> cases[] = {
      {"delay:30", 30}, {"delay:120", 120}, {"delay:121", 15}, {"delay:500", 15}, {"delay:-3", 0}};
  for (const auto& [outcome, seconds] : cases) {
    m_waits.clear();
    m_primary.Reset();
    // Holds for one request only; the retry after the wait meets the normal accepting mode, hence
    // two requests in all.
    m_primary.Next(outcome);
    EXPECT_EQ(SendText(), kStatusOk) << outcome;
    EXPECT_EQ(m_waits, std::vector<int>{seconds}) << outcome;
    EXPECT_EQ(Count(m_primary), 2u) << outcome;
  }
  // A second DELAY in the same send is not waited for: the send ends as too busy. The backup is
  // not reset in this test, so its zero count covers the cases above as well.
  m_primary.Next("delay:1");
  m_primary.Next("delay:1");
  EXPECT_EQ(SendText(), kStatusServerTooBusy);
  EXPECT_EQ(Count(m_backup), 0u) << "a busy gateway is not a failed one";
}

TEST_F(GatewayClient, AbortEndsTheWaitAndARunningRequestUntilCleared) {
  // Without the abort, a wait lasts 120 s and a hanging request 60 s.
  CSMSGatewayService service({2000, 60000});
  // This service gets no wait hook, so a DELAY is really waited out, and only the abort can end it
  // early.
  service.SetTraceLog(&m_log);
  service.SetGateways(m_primary.Address(), m_backup.Address(), "", "", "");
  // The abort lands once the DELAY answer has been read (so in the wait), or while the hanging
  // gateway holds the request.
  const struct {
    // The stopper thread polls "reached" and aborts as soon as it holds, which places the abort at
    // a known point of the exchange.
    std::string outcome;
    int expected;
    std::function<bool()> reached;
  } cases[] = {
      {"delay:120", kStatusServerTooBusy,
       [&] { return Trace().find("RX: Response: DELAY:120") != std::string::npos; }},
      // The form was out whole when the abort came: it may have been taken.
      {"hang", kStatusOutcomeUnknown, [&] { return Count(m_primary) != 0; }},
  };
  for (const auto& [outcome, expected, reached] : cases) {
    m_primary.Reset();
    // The poll searches the whole file, so a line left by an earlier case must not be there to
    // satisfy it.
    std::filesystem::remove(m_dir.Path() + "/trace.log");
    m_primary.SetMode(outcome);
    // An abort lasts until it is cleared. This must come before the stopper starts, or it could
    // wipe out the new abort.
    service.Proxy().Abort(false);
    std::thread stopper([&] {
      while (!reached()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      service.Proxy().Abort(true);
    });
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    service.SendTextMessage("velumo", "secret", "1", "F", "x", "", "", false, 1, status);
    // The thread uses this iteration's variables by reference, so it has to end before they go out
    // of scope.
    stopper.join();
    // Far below both the 120 s wait and the 60 s request limit, so a send that returns in time was
    // ended by the abort.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << outcome;
    EXPECT_EQ(status, expected) << outcome;
    EXPECT_EQ(Count(m_primary), 1u) << outcome << ": no second exchange after the abort";
    EXPECT_EQ(Count(m_backup), 0u) << outcome << ": an abort is no gateway failure";
    EXPECT_FALSE(m_events.Next(300)) << outcome << ": a stop is not reported";
  }

  // Still aborted: nothing is sent. Cleared: the primary, never marked failed, takes it.
  m_primary.Reset();
  int status = -1;
  service.SendTextMessage("velumo", "secret", "1", "F", "x", "", "", false, 1, status);
  // Not an unknown outcome: no form left the client, so no gateway can have taken the message.
  EXPECT_EQ(status, kStatusConnectionError);
  EXPECT_EQ(Count(m_primary) + Count(m_backup), 0u);
  service.Proxy().Abort(false);
  service.SendTextMessage("velumo", "secret", "1", "F", "x", "", "", false, 1, status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(Count(m_primary), 1u);
}

// The password holds "&" and "+", which change when encoded, so a search for the whole of it would
// miss the encoded form. "Sup3r" and "Secr" have only letters and digits and are found in either
// form.
TEST_F(GatewayClient, ThePasswordIsNeverInATraceOrEventLine) {
  const std::string password = "Sup3r&Secr+t";
  m_primary.SetMode("refuse");             // an HTTP failure report with the form
  m_backup.SetMode("raw:nothing useful");  // an invalid-response event
  EXPECT_EQ(SendText(password), kStatusConnectionError);
  const std::string trace = Trace();
  // The mask has seven stars for a password of twelve characters, so it does not give away the
  // length.
  EXPECT_NE(trace.find("TX: PostData: username=velumo&password=*******&to="), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("TR: CSMSGatewayService::MakeHTTPRequest Entry"), std::string::npos);
  EXPECT_NE(trace.find("EX: HTTP"), std::string::npos) << trace;
  EXPECT_NE(trace.find("RX: Response: nothing useful"), std::string::npos);
  int events = 0;
  for (const auto& record : m_events.Drain()) {
    ++events;
    EXPECT_EQ(record.text.find("Sup3r"), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("Secr"), std::string::npos) << record.text;
  }
  // One event per gateway. The count also shows that the loop above had records to check.
  EXPECT_EQ(events, 2);
  EXPECT_EQ(trace.find("Sup3r"), std::string::npos);
  EXPECT_EQ(trace.find("Secr"), std::string::npos);
}

TEST_F(GatewayClient, ARedirectAwayFromTheGatewayIsNotFollowedAndTheBackupTakesTheForm) {
  // A 307 was followed to any host with the whole form, the password included.
  std::atomic<int> stolen{0};
  // Stands for the foreign host and counts every request that reaches it.
  testpeers::LoopbackServer elsewhere([&](testpeers::PeerConnection& c) {
    if (!c.ReadHttpRequest().empty()) ++stolen;
  });
  const std::string target = "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/take";
  // Takes the form before answering. A 307 asks the client to repeat the same method and body at
  // the new address, which would pass on the password.
  testpeers::LoopbackServer primary([&](testpeers::PeerConnection& c) {
    c.ReadHttpRequest();
    c.Write("HTTP/1.1 307 Moved\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
  });
  CSMSGatewayService service({2000, 1500});
  service.SetGateways("http://127.0.0.1:" + std::to_string(primary.Port()), m_backup.Address(), "",
                      "", "");
  int status = -1;
  service.SendTextMessage("velumo", "secret", "447700900123", "DORVIK", "Hi", "1", "", false, 1,
                          status);
  // The success is the backup's: a refused redirect counts as a failure of the primary, so the
  // send moves on.
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(Count(m_backup), 1u);
  EXPECT_EQ(stolen, 0);
  auto record = m_events.Next();
  ASSERT_TRUE(record);
  // The event names the target, so that an operator can see where the gateway wanted to send the
  // form.
  EXPECT_NE(record->text.find("HttpSendRequest Failed (redirect to " + target + " not followed)"),
            std::string::npos)
      << record->text;
  EXPECT_EQ(record->text.find("secret"), std::string::npos);
}

// A gateway address's user part reached the trace and the event log whole.
TEST_F(GatewayClient, GatewayAddressesAreShownWithoutTheirUserPart) {
  const auto withUser = [](std::string address) {
    return address.insert(address.find("://") + 3, "gw:Gw4yPw@");
  };
  m_service.SetGateways(withUser(m_primary.Address()), withUser(m_backup.Address()), "", "", "");
  // Both gateways refuse, so that each address passes through the trace and an event.
  m_primary.SetMode("refuse");
  m_backup.SetMode("refuse");
  EXPECT_EQ(SendText(), kStatusConnectionError);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("TX: Url: http://***@127.0.0.1:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Gw4y"), std::string::npos) << trace;
  int events = 0;
  for (const auto& record : m_events.Drain()) {
    ++events;
    EXPECT_NE(record.text.find("URL:http://***@127.0.0.1:"), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("Gw4y"), std::string::npos) << record.text;
  }
  EXPECT_EQ(events, 2);
}

// A name that merely begins with "http", like httpgw, still gets a scheme. An existing scheme is
// recognised in capitals too and kept as written.
TEST(GatewayAddress, SchemeIsAddedWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"gw.example.net", "https://gw.example.net"},
      {"httpgw.example.net", "https://httpgw.example.net"},
      {"http://gw.example.net", "http://gw.example.net"},
      {"HTTPS://gw.example.net", "HTTPS://gw.example.net"},
  };
  for (const auto& [given, used] : cases) EXPECT_EQ(GatewayBaseAddress(given), used);
}

}  // namespace
}  // namespace plugins::http
