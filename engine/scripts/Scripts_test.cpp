// Scripts: programs get the values as exact arguments, URLs the query in name order; the
// XML answer's SendMessage actions reach the action sender, and a bad answer stops them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/scripts/CScriptInvoker.h"
#include "engine/scripts/CVelumoActionProcessor.h"
#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

namespace fs = std::filesystem;

// The parameters of an incoming message on handset 2. The map sorts them by name, so the order is
// Handset, Message, PhoneNumber however they are written here.
ScriptParameters IncomingParameters(const std::string& text, const std::string& phone) {
  return {
      {"Handset", {"2", spNumber}}, {"Message", {text, spText}}, {"PhoneNumber", {phone, spText}}};
}

TEST(ScriptProgram, HostileTextArrivesAsExactArguments) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/velumo-script-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path out = dir / "args";
  {
    std::ofstream script(dir / "record");
    // Each argument is written with a zero byte after it, so the borders between arguments stay
    // visible even when one contains a line break. The output goes to a temporary name and is then
    // renamed, so once the final file exists it is complete.
    script << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << out.string() << ".tmp'\nmv '"
           << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  // Without the execute permission the script could not be started.
  fs::permissions(dir / "record", fs::perms::owner_all);
  // Holds quotes, a backslash, command substitutions, a line break and a printf format. If any
  // shell evaluated the text, the touch command would create the "pwned" file checked below.
  const std::string hostile =
      "Say \"hi\" 'x' \\n $(touch " + (dir / "pwned").string() + "); `id` && echo\nline2 %s";
  CScriptInvoker invoker;
  // Filled beforehand to show that Invoke clears the answer and does not merely leave it alone.
  std::string answer = "stale";
  ASSERT_TRUE(invoker.Invoke((dir / "record").string(),
                             IncomingParameters(hostile, "+447700900123"), answer));
  EXPECT_EQ(answer, "");  // a program never answers
  // Invoke does not wait for the program, so the file may appear only after it has returned.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return fs::exists(out); }));
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  // The zero bytes are added as single characters, since a string literal would end at the zero
  // and add nothing. Only the values are passed, not the parameter names.
  EXPECT_EQ(got.str(), std::string("2") + '\0' + hostile + '\0' + "+447700900123" + '\0');
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // A program that cannot be started gives false, unlike one that started and whose result is not
  // looked at.
  EXPECT_FALSE(invoker.Invoke((dir / "missing").string(), IncomingParameters("x", "1"), answer));
  fs::remove_all(dir);
}

// A loopback web server that records each request line and answers as told; with
// `authorization`, a request without that Authorization header line gets 401.
class ScriptServer {
 public:
  explicit ScriptServer(std::string status, std::string body = "", bool hang = false,
                        std::string authorization = "")
      : m_server([this, status, body, hang, authorization](testpeers::PeerConnection& c) {
          const std::string request = c.ReadHttpRequest();
          {
            // Recorded before any reply is chosen, so requests that are left hanging or refused
            // with 401 are counted too.
            std::lock_guard<std::mutex> hold(m_lock);
            m_requests.push_back(request.substr(0, request.find("\r\n")));
            m_whole.push_back(request);
          }
          if (hang) {
            // Sends nothing and waits up to 10 seconds for the client to hang up, far longer than
            // the time-out used in the test.
            c.WaitForPeerClose(10000);
            return;
          }
          // The line breaks on both sides are part of the search, so the whole header line must
          // match and not just the start of a longer value.
          if (!authorization.empty() &&
              request.find("\r\nAuthorization: " + authorization + "\r\n") == std::string::npos) {
            c.Write(
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"in\"\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
          }
          c.Write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  std::string Url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(m_server.Port()) + "/in";
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }
  std::vector<std::string> WholeRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_whole;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_requests;
  std::vector<std::string> m_whole;
  // Declared last, so that the lock and both lists are there before the handler can run and are
  // destroyed after the server.
  testpeers::LoopbackServer m_server;
};

TEST(ScriptUrl, QueryInNameOrderEncodedOnceAndBodyAnswered) {
  ScriptServer server("200 OK", "<Velumo/>");
  CScriptInvoker invoker;
  std::string answer;
  // Capitals still mean a URL; an existing query gets "?" and the parameters all the same.
  ASSERT_TRUE(invoker.Invoke(server.Url("HTTP") + "?k=1",
                             IncomingParameters("Say \"hi\" & 5% +\u20AC", "+447700900123"),
                             answer));
  EXPECT_EQ(answer, "<Velumo/>");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The second question mark is kept as BuildUrl adds it. The percent sign becomes %25 once, not
  // %2525, the plus becomes %2B, and the euro sign is encoded as its three UTF-8 bytes.
  EXPECT_EQ(server.Requests()[0],
            "GET /in?k=1?Handset=2&Message=Say%20%22hi%22%20%26%205%25%20%2B%E2%82%AC"
            "&PhoneNumber=%2B447700900123 HTTP/1.1");
}

TEST(ScriptUrl, OnlyA2xxAnswerWithinTheTimeCountsAsRan) {
  // The body is well formed in both cases, so the empty answer shows that a body is dropped
  // because of the status.
  for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
    ScriptServer server(status, "<Velumo><Actions/></Velumo>");
    CScriptInvoker invoker;
    std::string answer;
    EXPECT_FALSE(invoker.Invoke(server.Url(), IncomingParameters("x", "1"), answer)) << status;
    EXPECT_EQ(answer, "") << status;
  }
  ScriptServer hanging("200 OK", "", true);
  // 300 ms instead of the default 30 seconds keeps the test short.
  CScriptInvoker invoker(300);
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(invoker.Invoke(hanging.Url(), IncomingParameters("x", "1"), answer));
  // The time-out ended it (curl measures from its own start, a little after ours).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // A time-out does not lead to a second try: the server saw a single request.
  EXPECT_EQ(hanging.Requests().size(), 1u);

  // Nothing listens on this port, so the connection itself fails and no status is ever received.
  const uint16_t closed = testpeers::UnusedLoopbackPort();
  EXPECT_FALSE(invoker.Invoke("http://127.0.0.1:" + std::to_string(closed) + "/x",
                              IncomingParameters("x", "1"), answer));
}

// A script URL's user part reached the event log whole; only its query was cut.
TEST(ScriptUrl, AFailureIsReportedWithoutTheUrlsUserPartOrQuery) {
  platform::eventlog::testing::EventLogCapture events;
  ScriptServer server("404 Not Found");
  std::string url = server.Url();
  // The position after "://" is where the user part belongs, directly before the host.
  url.insert(url.find("://") + 3, "script:S3cretPw@");
  CScriptInvoker invoker;
  std::string answer;
  EXPECT_FALSE(invoker.Invoke(url + "?key=K3y", IncomingParameters("x", "1"), answer));
  const auto record = events.Next();
  ASSERT_TRUE(record);
  // The expected report keeps scheme, host, port and path; the user part is shown as three
  // asterisks and the query is gone.
  const std::string shown = server.Url().insert(server.Url().find("://") + 3, "***@");
  EXPECT_NE(record->text.find("Script URL " + shown + " answered HTTP status 404"),
            std::string::npos)
      << record->text;
  // Searches for a part of the password only, so a shortened form in the report would be found as
  // well.
  EXPECT_EQ(record->text.find("S3cret"), std::string::npos) << record->text;
  EXPECT_EQ(record->text.find("K3y"), std::string::npos) << record->text;
}

// A script behind HTTP authentication: the URL's user part (percent-decoded) goes as basic
// authentication, never in the request line, and never into a failure's report.
TEST(ScriptUrl, TheUrlsUserPartIsSentAsBasicAuthentication) {
  platform::eventlog::testing::EventLogCapture events;
  // The server answers 401 unless exactly this header value arrives, so a true result from Invoke
  // proves that the user part was sent in the right form.
  ScriptServer server("200 OK", "<Velumo/>", false, "Basic c2NyaXB0OlMzY3JldCBwd0Ax");
  std::string url = server.Url();
  url.insert(url.find("://") + 3, "script:S3cret%20pw%401@");
  CScriptInvoker invoker;
  std::string answer;
  EXPECT_TRUE(invoker.Invoke(url, IncomingParameters("x", "1"), answer));
  EXPECT_EQ(answer, "<Velumo/>");
  ASSERT_EQ(server.WholeRequests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].find("S3cret"), std::string::npos);

  // Wrong credentials: refused, and reported without them.
  url = server.Url();
  url.insert(url.find("://") + 3, "script:Wr0ng@");
  // Goes to the same server, whose expected header value these credentials do not produce.
  EXPECT_FALSE(invoker.Invoke(url, IncomingParameters("x", "1"), answer));
  // Next gives the first record captured, so this also shows that the successful call before it
  // reported nothing.
  const auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("answered HTTP status 401"), std::string::npos) << record->text;
  EXPECT_EQ(record->text.find("Wr0ng"), std::string::npos) << record->text;
}

struct Sent {
  int32_t handset;
  std::string to;
  std::string text;
  // Compares all fields, which lets a test compare whole lists of messages at once.
  bool operator==(const Sent&) const = default;
};

// Needs no lock: ProcessScriptAnswer calls the sender directly on the test's own thread.
class RecordingSender : public IScriptActionSender {
 public:
  void SendMessage(int32_t handset, const std::string& to, const std::string& text) override {
    sent.push_back({handset, to, text});
  }
  std::vector<Sent> sent;
};

// Both results are checked in every case: sent lists what must have gone out even when error is
// set, because messages sent before a failure are not taken back.
struct AnswerCase {
  const char* name;
  const char* answer;
  std::vector<Sent> sent;
  const char* error;  // the failure's text, or null
};

// A missing Handset gives 0. In the case without To the first message stays sent and the third
// never is, while a bad Handset or malformed XML stops before anything goes out. The literals with
// \x9F are split before the "e" because a hex escape takes in every hex digit that follows it.
const AnswerCase kAnswers[] = {
    {"OneSendSkipsOtherElements",
     "<?xml version=\"1.0\"?><Velumo><Actions><SendMessage><To>123</To><Text>Hi</Text>"
     "</SendMessage><Ping/></Actions></Velumo>",
     {{0, "123", "Hi"}},
     nullptr},
    {"TwoSendsInOrderWithHandset",
     "<Velumo><Actions><SendMessage><Handset>3</Handset><To>1</To><Text>a &amp; <![CDATA[<b>]]>"
     "</Text></SendMessage><SendMessage><To>2</To><Text>Gr\xC3\xBC\xC3\x9F"
     "e</Text>"
     "</SendMessage></Actions></Velumo>",
     {{3, "1", "a & <b>"},
      {0, "2",
       "Gr\xC3\xBC\xC3\x9F"
       "e"}},
     nullptr},
    {"MissingToStopsTheRest",
     "<Velumo><Actions><SendMessage><To>1</To><Text>a</Text></SendMessage>"
     "<SendMessage><Text>b</Text></SendMessage><SendMessage><To>3</To><Text>c</Text>"
     "</SendMessage></Actions></Velumo>",
     {{0, "1", "a"}},
     "CVelumoActionProcessor::GetNodeValue - Node not found (./To)"},
    {"BadHandset",
     "<Velumo><Actions><SendMessage><To>1</To><Text>a</Text><Handset>2x</Handset>"
     "</SendMessage></Actions></Velumo>",
     {},
     "CVelumoActionProcessor::SendMessageAction - Invalid Handset (2x)"},
    {"MalformedXml",
     "<Velumo><Actions><SendMessage><To>1</To></Actions>",
     {},
     "CHandset::ParseSMSReceiveScriptResponse - XMLDOMDocument.loadXML failed"},
    {"RootWithAttributesIsIgnored",
     "<Velumo v=\"1\"><Actions><SendMessage><To>1</To><Text>a</Text></SendMessage></Actions>"
     "</Velumo>",
     {},
     nullptr},
    {"NoActionsElement", "<Velumo><Other/></Velumo>", {}, nullptr},
    {"EntitiesAreNotExpanded",
     "<!DOCTYPE Velumo [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Velumo><Actions>"
     "<SendMessage><To>1</To><Text>&x;</Text></SendMessage></Actions></Velumo>",
     {{0, "1", "&x;"}},
     nullptr},  // left as written, never read from the file
};

class ScriptAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ScriptAnswer, SendsItsActions) {
  const AnswerCase& c = GetParam();
  auto sender = std::make_shared<RecordingSender>();
  std::string error;
  try {
    // The factory hands out the test's own sender, so what was sent can still be read after an
    // exception.
    ProcessScriptAnswer(c.answer, [sender] { return sender; });
  } catch (const CGeneralException& e) {
    error = e.what();
  } catch (const platform::com::ComError& e) {
    error = e.Description();
  }
  // A null error means that no exception may have occurred, as the text then has to be empty.
  EXPECT_EQ(error, c.error ? c.error : "");
  EXPECT_EQ(sender->sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptAnswer, testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Every SendMessage action of one answer was carried out: 200,000 of them took seconds and
// hundreds of megabytes.
TEST(ScriptAnswerSender, SendsAtMostTheCapAndWarnsOfTheRest) {
  // Created before the answer is processed, so that the warning is captured.
  platform::eventlog::testing::EventLogCapture events;
  const size_t cap = CVelumoActionProcessor::kMaxSendActions;
  std::string answer = "<Velumo><Actions>";
  // 150 more than the cap of 100 makes 250 actions. The Ping after each one shows that other
  // elements do not use up the cap; otherwise only 50 messages would be sent.
  for (size_t i = 0; i < cap + 150; ++i) {
    answer += "<SendMessage><To>" + std::to_string(i) + "</To><Text>t</Text></SendMessage><Ping/>";
  }
  answer += "</Actions></Velumo>";
  auto sender = std::make_shared<RecordingSender>();
  ProcessScriptAnswer(answer, [sender] { return sender; });
  ASSERT_EQ(sender->sent.size(), cap);
  // The numbers start at 0, so the hundredth message goes to "99": the first ones are sent, in
  // order.
  EXPECT_EQ(sender->sent.back(), (Sent{0, std::to_string(cap - 1), "t"}));
  const auto record = events.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->severity, 4);
  EXPECT_EQ(record->text,
            "Function: CVelumoActionProcessor::ProcessActions\nDescription: The "
            "script answer holds 250 SendMessage actions; only the first 100 were "
            "carried out, the other 150 were not");
  // One warning covers the whole answer; there is no record for each message left out.
  EXPECT_FALSE(events.Next(100));
}

TEST(ScriptAnswerSender, NoSenderIsAFailure) {
  try {
    ProcessScriptAnswer(
        "<Velumo><Actions><SendMessage><To>1</To><Text>a</Text></SendMessage>"
        "</Actions></Velumo>",
        [] { return std::shared_ptr<IScriptActionSender>(); });
    // Reached only if no exception was thrown, which would mean that the missing sender went
    // unnoticed.
    FAIL();
  } catch (const CGeneralException& e) {
    EXPECT_STREQ(
        e.what(),
        "CVelumoActionProcessor::GetVelumoClient - Could not create Velumo client component");
  }
}

}  // namespace
