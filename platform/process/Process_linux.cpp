/*
 * Packs the request into an argument vector, file actions and spawn attributes, passes them to
 * posix_spawnp and hands the new pid to a detached thread that waits for it. Each set-up step runs
 * only while rc is still 0, so the first failure skips the spawn and reaches the common error
 * return after clean-up.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/posix/RetryOnEintr.h"

extern char** environ;

namespace platform::process {

pid_t StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    int& error) {
  error = 0;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // The pointers borrow the callers' strings, which must stay unchanged until posix_spawnp
  // returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    error = rc;
    return -1;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  bool attributesMade = false;
  if (rc == 0) {
    rc = posix_spawnattr_init(&attributes);
    // Destroying attributes that were never initialised is undefined, so the clean-up needs to
    // know.
    attributesMade = rc == 0;
  }
  if (rc == 0) {
    // The child starts with default signal handling and an empty mask, whatever this
    // process blocks or ignores.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
  }
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (attributesMade) posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The posix_spawn family returns its error number, so errno is not consulted.
    error = rc;
    return -1;
  }
  std::thread([pid] {
    int status = 0;
    (void)posix::RetryOnEintr([&] { return waitpid(pid, &status, 0); });
  }).detach();
  return pid;
}

}  // namespace platform::process
