#pragma once
// A program run by a test: started with fork and exec (nothing else runs in the child, so a
// test process with GLib threads may start it), optionally as nobody (uid and gid 65534, no
// supplementary groups) when the test runs as root, with its standard output captured.
// The child inherits the environment (DBUS_SYSTEM_BUS_ADDRESS, VELUMO_HOME). A process still
// running when the object ends is killed and reaped.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tools::testbus {

struct SpawnOptions {
  bool asNobody = false;
  bool captureOutput = false;
  bool withStandardError = false;  // standard error goes to the captured output too
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the process cannot be started (a missing program ends the
  // child with exit code 127).
  ChildProcess(const std::vector<std::string>& argv, SpawnOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  // Waits for the end (tools::testing::WaitForProgress): as long as the process or what it
  // started uses the processor, and up to stallMs once they do not. exitCode is the exit status,
  // or 128 + the signal that killed it.
  ::testing::AssertionResult WaitForExit(int stallMs, int& exitCode);
  // Whether it ended within a fixed time (an event, not a poll loop): for a test that shows that
  // a process does not end, or a look within another wait. exitCode as above.
  bool EndedWithin(int milliseconds, int& exitCode);
  // Waits until `done` holds (asked every few milliseconds), however long that takes while the
  // process's main thread runs: gives up only once that thread has not used the processor for
  // stallMs (it is stuck, or waits for what does not come). Answers "" when done, otherwise
  // what ended the wait.
  std::string WaitWhileWorking(const std::function<bool()>& done, int stallMs = kStallMs);
  // The same for the process's end.
  std::string WaitForExitWhileWorking(int& exitCode, int stallMs = kStallMs);
  static constexpr int kStallMs = 30000;
  // The captured output up to its end (the process closed it or ended).
  std::string ReadOutput();
  void Signal(int signal);

 private:
  pid_t m_pid = -1;
  int m_output = -1;
  bool m_reaped = false;
};

// Runs a program to its end (WaitForExit); answers its exit code, or -1 when it stopped making
// progress for stallMs before it ended.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               SpawnOptions options = {}, int stallMs = 30000);

// Waits until a name has an owner on the bus in DBUS_SYSTEM_BUS_ADDRESS
// (BusNameWatch::WaitForOwner: the test's own work is the progress, stallMs its bound).
// An owner seen is enough, even when it left again before the wait ended. An owner that came
// and went before the call is not seen: for a name that may do so, make a BusNameWatch
// before the program that takes it starts.
::testing::AssertionResult WaitForBusName(const std::string& name, int stallMs);
// Waits until the name has no owner (as above, a moment without one is enough).
::testing::AssertionResult WaitForBusNameGone(const std::string& name, int stallMs);

}  // namespace tools::testbus
