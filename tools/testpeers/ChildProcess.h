#pragma once
// A child process of a test (a peer server, a tool), started without a shell. Its standard
// output is a pipe that the test reads line by line; the destructor ends the child with
// SIGTERM and reaps it.

#include <sys/types.h>
#include <string>
#include <vector>

namespace testpeers {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's standard output without its line feed; "" when the child
  // closed it, or when neither it nor the rest of the test's work (tools::testing::OwnWork)
  // moved for stallMs.
  std::string ReadLine(int stallMs = 60000);
  // Waits for the child to end; its exit status (-1 when it was killed).
  int Wait();

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  std::string m_buffer;
};

// Runs argv to its end with its output discarded; the exit status.
int RunToEnd(const std::vector<std::string>& argv);

// A fresh folder below $TMPDIR (or /tmp), removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace testpeers
