#pragma once
// What a program leaves running when it ends (a window it started detached, as the wizard
// starts the console) is adopted by this process once AdoptOrphans made it the reaper of its
// descendants' orphans; WaitForAdopted waits for them, so that what they use (the private bus)
// stays until they end.
//
// The servers the bus starts for a name are adopted too (the bus's helper that started one ends
// once it owns its name). They are the bus's: never waited for, ended with the bus
// (TryOut::EndServers). One that has ended (a server that ends when idle) is reaped, by
// ReapEnded while the program runs and by WaitForAdopted after it: it is never taken for
// something to wait for.
//
// /proc is read with plain system calls, and a process that ends while it is read is left out:
// processes of others begin and end all the time.
//
// Threads: call from one thread; the children waited for are this process's own.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tools::tryout {

// Makes this process the reaper of its descendants' orphans (PR_SET_CHILD_SUBREAPER); false
// when the kernel refuses.
bool AdoptOrphans();

struct Child {
  pid_t pid = 0;
  std::string name;    // the program's name as the kernel keeps it
  bool ended = false;  // a zombie: it has ended and waits to be reaped
};
// This process's children as /proc shows them now.
std::vector<Child> Children();

// Reaps every child that has ended, but those in `keep` (their owners wait for them).
void ReapEnded(const std::vector<pid_t>& keep);

// Waits until every child but `except` (this process's own helper, such as the bus daemon) and
// the servers the bus started has ended, reaping each and every ended child. `waiting` hears of
// each child once, when its environment was read (it ran then), or when it was seen running on
// two looks in a row (one whose environment cannot be read may be ending).
void WaitForAdopted(pid_t except,
                    const std::function<void(const std::string& name, pid_t pid)>& waiting);

}  // namespace tools::tryout
