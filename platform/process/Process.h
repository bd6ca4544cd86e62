#pragma once
// Starting programs without a shell, in place of ShellExecute: the program gets exactly the
// argument vector given (no quoting, no word splitting, no expansion), standard input from
// /dev/null, standard output and error inherited. The caller does not wait: a reaper thread
// collects each child when it ends, so no zombie stays.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::process {

// Starts `program` (a path; a name without "/" is looked up in PATH) with `arguments` as
// argv[1..]. Answers the child's pid, or -1 with `error` set to the errno of the failure
// (ENOENT, EACCES, ... as the start reported it).
pid_t StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    int& error);

}  // namespace platform::process
