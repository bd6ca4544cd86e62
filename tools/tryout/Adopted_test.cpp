// velumo-testbus keeps its bus for what the program it ran left running: the wizard's "Launch
// the Velumo Console now" left a console on a bus that velumo-testbus had already ended.
#include "tools/tryout/Adopted.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testbus/ChildProcess.h"
#include "tools/testing/ProgressWait.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs velumo-testbus with `/bin/sh -c script` as its program; answers its exit code, with its
// standard output and error in `output`.
int RunTestbusWithScript(const std::string& script, std::string& output) {
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  options.withStandardError = true;
  return tools::testbus::RunProgram({VELUMO_TESTBUS_PATH, "--", "/bin/sh", "-c", script},
                                    &output, options, 60000);
}

TEST(VelumoTestbus, KeepsTheBusUntilWhatTheProgramLeftRunningEnds) {
  char pattern[] = "/tmp/velumo-adopted-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  unsetenv("VELUMO_HOME");  // no try-out folder: the bus alone
  // The program starts a detached process and ends; that process calls the bus a second after
  // the program is gone (so that it is still there when velumo-testbus first looks, however fast
  // the call would be).
  const std::string script =
      "program=$$; (while kill -0 $program 2>/dev/null; do sleep 0.1; done; sleep 1; "
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetId) >" +
      dir + "/answer 2>&1 </dev/null & exit 3";
  std::string output;
  EXPECT_EQ(RunTestbusWithScript(script, output), 3);  // the program's own exit code
  EXPECT_NE(ReadFile(dir + "/answer").find("string \""), std::string::npos)
      << ReadFile(dir + "/answer");
  EXPECT_NE(output.find("velumo-testbus: the bus stays until "), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

// A server the bus started for a name is the bus's: velumo-testbus ends it with the bus (a
// server whose handsets poll never ends by itself). It is known by its environment only from its
// exec on; before that it looks like any child (here for a second).
TEST(VelumoTestbus, DoesNotWaitForWhatTheBusStarted) {
  char pattern[] = "/tmp/velumo-adopted-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  unsetenv("VELUMO_HOME");
  const std::string script =
      "(sleep 1; DBUS_STARTER_ADDRESS=x exec sleep 600) </dev/null >/dev/null 2>&1 & "
      "echo $! >" +
      dir + "/pid; exit 0";
  EXPECT_EQ(tools::testbus::RunProgram({VELUMO_TESTBUS_PATH, "--", "/bin/sh", "-c", script},
                                       nullptr, {}, 60000),
            0);
  const pid_t server = static_cast<pid_t>(std::atol(ReadFile(dir + "/pid").c_str()));
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  std::filesystem::remove_all(dir);
}

// Processes that begin and end all the time, as on any busy machine, until destroyed.
class Churn {
 public:
  Churn() {
    for (int i = 0; i < 4; ++i) {
      m_loops.push_back(std::make_unique<tools::testbus::ChildProcess>(
          std::vector<std::string>{"/bin/sh", "-c", "while :; do /bin/true; done"}));
    }
  }

 private:
  std::vector<std::unique_ptr<tools::testbus::ChildProcess>> m_loops;
};

::testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                     std::chrono::seconds stall) {
  return tools::testing::WaitForProgress(condition, stall);
}

std::string TempDir() {
  char pattern[] = "/tmp/velumo-adopted-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// velumo-testbus aborted ("basic_filebuf::underflow error reading the file: No such process")
// when a process it looked at ended between the open and the read of its /proc file.
TEST(VelumoTestbus, ListsItsChildrenWhileOtherProcessesEndAllTheTime) {
  tools::testbus::ChildProcess sleeper({"/bin/sleep", "600"});
  Churn churn;
  for (int scan = 0; scan < 300; ++scan) {
    const auto children = tools::tryout::Children();
    ASSERT_TRUE(std::any_of(children.begin(), children.end(),
                            [&](const auto& child) { return child.pid == sleeper.Pid(); }))
        << "scan " << scan;
  }
}

TEST(VelumoTestbus, WaitsForWhatTheProgramLeftWhileOtherProcessesEndAllTheTime) {
  unsetenv("VELUMO_HOME");
  Churn churn;
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunTestbusWithScript("/bin/sleep 3 & exit 0", output), 0) << output;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Named as the kernel had it when first seen: "sh" before its exec, "sleep" after.
  EXPECT_NE(output.find("velumo-testbus: the bus stays until "), std::string::npos) << output;
}

// A server the bus started that had ended when the program did (an idle server ends by itself)
// was named as something the bus waited for: its environment could no longer be read.
TEST(VelumoTestbus, NeverWaitsForAnEndedServerOfTheBus) {
  unsetenv("VELUMO_HOME");
  // The program's child ends at once and is never reaped by it (sleep waits for nothing); it is
  // adopted as it was left, ended.
  const std::string script = "(DBUS_STARTER_ADDRESS=x exec /bin/true) & exec /bin/sleep 1";
  std::string output;
  EXPECT_EQ(RunTestbusWithScript(script, output), 0);
  EXPECT_EQ(output, "");
}

// A server the bus started is adopted once the bus's helper ends; one that ended while the
// program ran stayed a zombie of velumo-testbus until the program ended.
TEST(VelumoTestbus, ReapsAServerOfTheBusThatEndedWhileTheProgramRuns) {
  unsetenv("VELUMO_HOME");
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  // The subshell ends at once, so that its child is orphaned as the bus's helper leaves a server.
  const std::string script = "((DBUS_STARTER_ADDRESS=x exec /bin/sleep 1) & echo $! >" + dir +
                             "/pid) ; while [ ! -e " + dir + "/done ]; do sleep 0.1; done";
  tools::testbus::ChildProcess testbus({VELUMO_TESTBUS_PATH, "--", "/bin/sh", "-c", script});
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir + "/pid").empty(); },
                                              std::chrono::seconds(30)));
  const std::string server = "/proc/" + std::to_string(std::atol(ReadFile(dir + "/pid").c_str()));
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(server); },
                                              std::chrono::seconds(30)))
      << server << " is still there: " << ReadFile(server + "/stat");
  std::ofstream(dir + "/done").close();
  int code = -1;
  EXPECT_TRUE(testbus.WaitForExit(60000, code));
  EXPECT_EQ(code, 0);
  std::filesystem::remove_all(dir);
}

TEST(VelumoTestbus, EndsWithTheProgramWhenNothingIsLeftRunning) {
  unsetenv("VELUMO_HOME");
  std::string output;
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  options.withStandardError = true;
  EXPECT_EQ(
      tools::testbus::RunProgram({VELUMO_TESTBUS_PATH, "--", "/bin/true"}, &output, options, 60000),
      0);
  EXPECT_EQ(output, "");
}

}  // namespace
