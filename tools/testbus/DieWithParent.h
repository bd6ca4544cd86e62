#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tools::testbus {

// Called in a forked child, after any change of user (which clears the setting): the child is
// killed when the test that started it ends, also when the test is killed on a time-out.
inline void DieWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(125);
}

}  // namespace tools::testbus
