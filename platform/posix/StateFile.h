#pragma once
// The one way the server and the gateway open their own state files (kept outcomes, the POP3
// store) in a state folder that others may write to (a shared group): a file planted in its
// place must neither be changed nor hold the process.
//
// OpenStateFile opens `path` with `flags` (O_RDONLY, O_RDWR, O_WRONLY, O_APPEND, O_CREAT,
// O_TRUNC: truncated after the checks; the new file gets `mode`) and hands back the descriptor
// only when what it opened is this process's own file:
//   a symbolic link          refused (ELOOP), never followed
//   a FIFO, device, socket   refused (EINVAL) without waiting: the open does not block
//   a folder                 refused (EISDIR)
//   a hard link (links > 1)  refused (EMLINK): writing it would change the other name's file
//   another user's file      refused (EPERM)
//   a mode other than `mode` set to `mode` (after the checks above, so no other file changes)
// Nothing is read, written or truncated before the checks. -1 with errno set when it is
// refused or cannot be opened (ENOENT: there is none, without O_CREAT); `why` then says it in
// words ("it is not a regular file", "it has other hard links", ...). The descriptor is
// close-on-exec and blocking.

#include <sys/types.h>

#include <string>

namespace platform::posix {

[[nodiscard]] int OpenStateFile(const std::string& path, int flags, mode_t mode,
                                std::string* why = nullptr);

}  // namespace platform::posix
