#include "tools/testpeers/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/posix/RetryOnEintr.h"
#include "tools/testing/ProgressWait.h"

extern char** environ;

namespace testpeers {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  (void)platform::posix::RetryOnEintr([&] { return waitpid(pid, &status, 0); });
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    m_pid = Spawn(argv, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  m_stdout = fds[0];
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    Reap(m_pid);
  }
  if (m_stdout >= 0) close(m_stdout);
}

std::string ChildProcess::ReadLine(int stallMs) {
  bool closed = false;
  const auto lineOrEnd = [&] { return closed || m_buffer.find('\n') != std::string::npos; };
  const auto readSome = [&] {
    pollfd p{m_stdout, POLLIN, 0};
    if (platform::posix::RetryOnEintr([&] { return poll(&p, 1, 20); }) <= 0) return;
    char chunk[512];
    const ssize_t n =
        platform::posix::RetryOnEintr([&] { return read(m_stdout, chunk, sizeof chunk); });
    if (n <= 0) {
      closed = true;
      return;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
  };
  if (!tools::testing::WaitForProgress(lineOrEnd, tools::testing::OwnWork,
                                       std::chrono::milliseconds(stallMs), readSome)) {
    return {};
  }
  const size_t end = m_buffer.find('\n');
  if (end == std::string::npos) return {};
  std::string line = m_buffer.substr(0, end);
  m_buffer.erase(0, end + 1);
  return line;
}

int ChildProcess::Wait() {
  int status = Reap(m_pid);
  m_pid = -1;
  return status;
}

int RunToEnd(const std::vector<std::string>& argv) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = Spawn(argv, devnull);
  close(devnull);
  return Reap(pid);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velumo-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace testpeers
