#include "installer/RunProgram.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/posix/RetryOnEintr.h"

extern char** environ;

namespace installer {
namespace {

bool Reap(pid_t pid, ProgramRun& run) {
  int status = 0;
  const pid_t r = platform::posix::RetryOnEintr([&] { return waitpid(pid, &status, WNOHANG); });
  if (r != pid) return false;
  run.ended = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace

ProgramRun RunProgramAndWait(const std::string& path, const std::vector<std::string>& arguments,
                             int timeoutMs) {
  ProgramRun run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    run.error = std::strerror(rc);
    return run;
  }
  run.started = true;
  // A pidfd becomes readable when the child ends: no polling loop.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Reap(pid, run)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)poll(&p, 1, static_cast<int>(left));  // EINTR: the loop looks again
    } else {
      usleep(10000);  // no pidfd (old kernel): look again shortly
    }
  }
  if (pidfd >= 0) close(pidfd);
  return run;
}

}  // namespace installer
