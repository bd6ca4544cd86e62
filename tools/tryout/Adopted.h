#pragma once
// What a program leaves running when it ends (a window it started detached, as the wizard
// starts the console) is adopted by this process once AdoptOrphans made it the reaper of its
// descendants' orphans; WaitForAdopted waits for them, so that what they use (the private bus)
// stays until they end.
//
// Threads: call from one thread; the children waited for are this process's own.

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tools::tryout {

// Makes this process the reaper of its descendants' orphans (PR_SET_CHILD_SUBREAPER); false
// when the kernel refuses.
bool AdoptOrphans();
// This process's children but `except` (its own helper, such as the bus daemon) and the
// programs the bus started for a name (adopted too, but ended with the bus: TryOut::EndServers):
// pid and name.
std::vector<std::pair<pid_t, std::string>> ChildrenBut(pid_t except);
// Waits until every such child has ended, reaping each; `waiting` hears of each child
// once, as the wait for it begins.
void WaitForAdopted(pid_t except,
                    const std::function<void(const std::string& name, pid_t pid)>& waiting);

}  // namespace tools::tryout
