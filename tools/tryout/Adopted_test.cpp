// velumo-testbus keeps its bus for what the program it ran left running: the wizard's "Launch
// the Velumo Console now" left a console on a bus that velumo-testbus had already ended.
#include "tools/tryout/Adopted.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/testbus/ChildProcess.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(VelumoTestbus, KeepsTheBusUntilWhatTheProgramLeftRunningEnds) {
  char pattern[] = "/tmp/velumo-adopted-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  unsetenv("VELUMO_HOME");  // no try-out folder: the bus alone
  // The program starts a detached process and ends; that process calls the bus once the
  // program is gone.
  const std::string script =
      "program=$$; (while kill -0 $program 2>/dev/null; do sleep 0.1; done; "
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetId) >" +
      dir + "/answer 2>&1 </dev/null & exit 3";
  std::string output;
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  options.withStandardError = true;
  EXPECT_EQ(tools::testbus::RunProgram({VELUMO_TESTBUS_PATH, "--", "/bin/sh", "-c", script},
                                       &output, options, 60000),
            3);  // the program's own exit code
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
