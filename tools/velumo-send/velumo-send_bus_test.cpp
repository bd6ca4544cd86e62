// velumo-send's answers, one exit code per cause with its reason on standard error, against a
// stand-in engine on the private bus that answers the post and the status questions as a case
// says. Refused input exited 3 as if the server could not be reached, and a message whose
// outcome was not known exited 1 like one that failed: a script that sent again on a non-zero
// exit sent it twice.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/client/testing/EngineStandIn.h"
#include "platform/com/HResult.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testtransport/TestServer.h"

namespace {

using platform::ipc::MethodReply;

enum class Post { Taken, InvalidArgument, EngineStopping, AccessDenied, NoReply };

MethodReply PostReply(Post post) {
  switch (post) {
    case Post::Taken:
      return MethodReply::Success({int32_t{7}});
    case Post::InvalidArgument:
      return MethodReply::Failure(E_INVALIDARG, "Invalid handset number");
    case Post::EngineStopping:
      return MethodReply::Failure(E_FAIL, "Engine is stopping: the message was not accepted");
    case Post::AccessDenied:
      return MethodReply::Failure(E_ACCESSDENIED, "Access denied: join the group velumo");
    case Post::NoReply:
      // What the bus answers for a server that went away during the call.
      return MethodReply::ForeignFailure("org.freedesktop.DBus.Error.NoReply",
                                         "the server did not reply");
  }
  return MethodReply::Failure(E_UNEXPECTED, "no such case");
}

// A running engine that answers each post as told, every status question with `status`, and
// a fetch of received messages with nothing.
class ScriptedEngine : public platform::ipc::ServedObject {
 public:
  ScriptedEngine(Post post, EnumJobStatus status, std::shared_ptr<std::atomic<int>> posts)
      : m_post(post), m_status(status), m_posts(std::move(posts)) {}
  MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                     const platform::ipc::Args&) override {
    if (method == "GetStatus") return MethodReply::Success({int32_t{esRunning}});
    if (method == "SendMessage") {
      ++*m_posts;
      return PostReply(m_post);
    }
    if (method == "GetSendStatus") return MethodReply::Success({int32_t{m_status}});
    if (method == "GetMessage") {
      return MethodReply::Success(
          {std::string(), std::string(), int32_t{0}, int32_t{0}, std::string()});
    }
    return MethodReply::Failure(E_NOTIMPL, method);
  }

 private:
  Post m_post;
  EnumJobStatus m_status;
  std::shared_ptr<std::atomic<int>> m_posts;
};

struct SendCase {
  const char* name;
  std::vector<std::string> arguments;
  Post post;
  EnumJobStatus status;
  int posts;  // how many reached the engine
  int code;
  const char* says;  // a line of its output or standard error
};

const SendCase kCases[] = {
    {"Sent", {"447700900123", "hello"}, Post::Taken, jsSent, 1, 0, "message 7: jsSent\n"},
    {"NotSent", {"447700900123", "hello"}, Post::Taken, jsErrNetworkFailure, 1, 1,
     "message 7 was not sent (jsErrNetworkFailure)"},
    {"StillPendingAtTheWaitsEnd", {"--wait", "0", "447700900123", "hello"}, Post::Taken,
     jsPending, 1, 5, "no outcome within 0 ms: message 7 is still waiting to be sent"},
    {"EmptyNumberRefusedByTheLibrary", {"", "hello"}, Post::Taken, jsSent, 0, 2,
     "Invalid phone number: it is empty\n"},
    {"RefusedByTheEngine", {"447700900123", "hello"}, Post::InvalidArgument, jsSent, 1, 2,
     "Invalid handset number\n"},
    {"NotTakenNow", {"447700900123", "hello"}, Post::EngineStopping, jsSent, 1, 3,
     "Engine is stopping: the message was not accepted\n"},
    {"AccessDenied", {"447700900123", "hello"}, Post::AccessDenied, jsSent, 1, 4,
     "Access denied: join the group velumo\n"},
    {"NoAnswerToThePost", {"447700900123", "hello"}, Post::NoReply, jsSent, 1, 5,
     "it may have been taken and sent; do not send it again"},
    {"NothingReceived", {"--receive", "--wait", "0"}, Post::Taken, jsSent, 0, 0,
     "no message was received within 0 ms\n"},
};

class VelumoSendAnswers : public testing::TestWithParam<SendCase> {
 protected:
  tools::testtransport::TestServer m_home;  // the store: direct mode
};

TEST_P(VelumoSendAnswers, ExitCodeAndReasonByCause) {
  const SendCase& c = GetParam();
  auto posts = std::make_shared<std::atomic<int>>(0);
  engine::testing::EngineStandIn engine(
      [&] { return std::make_shared<ScriptedEngine>(c.post, c.status, posts); });
  std::vector<std::string> command{VELUMO_SEND_PATH};
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  std::string output;
  const int code = tools::testbus::RunProgram(command, &output,
                                              {.captureOutput = true, .withStandardError = true});
  EXPECT_EQ(code, c.code) << output;
  EXPECT_NE(output.find(c.says), std::string::npos) << output;
  EXPECT_EQ(posts->load(), c.posts);
}

INSTANTIATE_TEST_SUITE_P(Causes, VelumoSendAnswers, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
