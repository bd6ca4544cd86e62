/*
 * Starts a program with fork and execv and keeps track of it until waitpid has collected it, which
 * may happen only once. EndedWithin collects it and sets m_reaped; the destructor kills and
 * collects a process that is still unreaped. Both kinds of wait look through EndedWithin and
 * differ in what counts as progress: WaitForExit takes the work of the process and what it
 * started, WaitForExitWhileWorking the main thread's processor time alone.
 */
#include "tools/testbus/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/posix/RetryOnEintr.h"
#include "tools/testbus/BusNameWatch.h"
#include "tools/testbus/DieWithParent.h"
#include "tools/testing/ProgressWait.h"

namespace tools::testbus {
namespace {

constexpr uid_t kNobody = 65534;

// A process killed by SIGKILL (9) gives 128 + 9 = 137; one that exits with 137 itself looks the
// same.
int DecodeStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The processor time in ns that the process's main thread has used so far; -1 once it is gone.
// The main thread, not the process: a server's workers that poll on their own would pass for
// progress while its main thread, which serves the bus and ends the program, is stuck.
int64_t MainThreadTime(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  int64_t ran = 0;
  return schedstat >> ran ? ran : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, SpawnOptions options) {
  // Built before the fork, so that the child allocates nothing. The pointers borrow from argv, and
  // execv needs the null at the end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  // With O_CLOEXEC the new program keeps only the copies that dup2 makes on 1 and 2. Another
  // program started meanwhile does not keep the write end open either, which would hold back the
  // end of the output.
  if (options.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const bool drop = options.asNobody && geteuid() == 0;
  // Taken before the fork: the child compares it with getppid() to notice a parent that ended
  // before the death signal was set.
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (m_pid == 0) {
    if (options.captureOutput) dup2(pipeFds[1], 1);
    if (options.captureOutput && options.withStandardError) dup2(pipeFds[1], 2);
    // The order matters: once setuid has given up root, the groups can no longer be changed. Exit
    // code 126 tells this failure from 127, a failed execv.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(126);
    DieWithParent(parent);
    execv(args[0], args.data());
    _exit(127);
  }
  if (options.captureOutput) {
    // While the parent held this end, ReadOutput would never reach the end of the output.
    close(pipeFds[1]);
    m_output = pipeFds[0];
  }
}

ChildProcess::~ChildProcess() {
  if (!m_reaped) {
    kill(m_pid, SIGKILL);
    int status;
    (void)platform::posix::RetryOnEintr([&] { return waitpid(m_pid, &status, 0); });
  }
  if (m_output >= 0) close(m_output);
}

::testing::AssertionResult ChildProcess::WaitForExit(int stallMs, int& exitCode) {
  if (m_reaped) return ::testing::AssertionFailure() << "process " << m_pid << " was reaped before";
  bool reaped = false;  // by a look or by a pause
  ::testing::AssertionResult ended = tools::testing::WaitForProgress(
      [&] { return reaped || (reaped = EndedWithin(0, exitCode)); },
      [this] { return tools::testing::WorkOf(m_pid); }, std::chrono::milliseconds(stallMs),
      [&] { reaped = reaped || EndedWithin(20, exitCode); });
  if (!ended) ended << " (process " << m_pid << " has not ended)";
  return ended;
}

bool ChildProcess::EndedWithin(int timeoutMs, int& exitCode) {
  // Once collected, the pid may belong to another process, so it is not looked at again; exitCode
  // stays as it was.
  if (m_reaped) return false;
  int status = 0;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
  // A pidfd becomes readable when the process ends, so poll returns at that moment and not at the
  // next look.
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const int ready = platform::posix::RetryOnEintr([&] { return poll(&p, 1, timeoutMs); });
    close(pidfd);
    if (ready == 0) return false;
    waitpid(m_pid, &status, 0);
  } else {
    // Kernels without pidfd: look again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The look comes before the deadline check, so a timeout of 0 still finds a process that has
    // already ended.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  m_reaped = true;
  exitCode = DecodeStatus(status);
  return true;
}

std::string ChildProcess::WaitWhileWorking(const std::function<bool()>& done, int stallMs) {
  int64_t used = 0;
  // Keeps the last reading, from which the message below tells a process that is gone (-1) from
  // one that stalled.
  const auto mainThreadTime = [&] { return used = MainThreadTime(m_pid); };
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  const ::testing::AssertionResult waited = tools::testing::WaitForProgress(
      done, mainThreadTime, std::chrono::milliseconds(stallMs), pause);
  if (waited) return "";
  return "process " + std::to_string(m_pid) +
         (used < 0 ? std::string(" has ended") : std::string(": ") + waited.message());
}

std::string ChildProcess::WaitForExitWhileWorking(int& exitCode, int stallMs) {
  const std::string ended = WaitWhileWorking([&] { return EndedWithin(0, exitCode); }, stallMs);
  return ended.empty() ? ended : ended + " and has not ended";
}

std::string ChildProcess::ReadOutput() {
  std::string text;
  if (m_output < 0) return text;
  char buffer[4096];
  ssize_t n;
  // The end comes when the last copy of the write end is closed, so a process the child started
  // and left running with that output delays it.
  while ((n = platform::posix::RetryOnEintr(
              [&] { return read(m_output, buffer, sizeof buffer); })) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void ChildProcess::Signal(int signal) {
  if (!m_reaped) kill(m_pid, signal);
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, SpawnOptions options,
               int stallMs) {
  options.captureOutput = options.captureOutput || output != nullptr;
  ChildProcess child(argv, options);
  // Read before the wait: a child that fills the pipe would block in its write and never end.
  if (output != nullptr) *output = child.ReadOutput();
  int code = -1;
  if (!child.WaitForExit(stallMs, code)) return -1;
  return code;
}

::testing::AssertionResult WaitForBusName(const std::string& name, int stallMs) {
  return BusNameWatch(name).WaitForOwner(stallMs);
}

::testing::AssertionResult WaitForBusNameGone(const std::string& name, int stallMs) {
  return BusNameWatch(name).WaitForNoOwner(stallMs);
}

}  // namespace tools::testbus
