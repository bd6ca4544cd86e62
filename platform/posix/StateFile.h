#pragma once
// The one way the server and the gateway open and write their own state files (kept
// outcomes, the POP3 store, the server's identity) in a state folder that others may write to
// (a shared group): a file planted in its place must neither be changed nor hold the process,
// and a power cut must leave either the old file or the new one, whole.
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
//
// NewStateFile writes a state file anew: a private temporary file in the same folder
// (mkostemp: made with O_EXCL, never through a link, given `mode`), written, synced, then given
// the file's name and the folder synced. What stands at the name is checked first as
// OpenStateFile checks it (a missing file is fine): anything it refuses is left as it is and
// the commit fails with the same errno and words. Replace moves the new file over the old one
// (rename); Create gives it the name only while nothing has it (link: EEXIST when another
// process made it meanwhile). Until the commit the name keeps the old file; a write or a
// commit that fails removes the temporary file, so no partial file is ever left behind.
// One thread uses an object.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform::posix {

[[nodiscard]] int OpenStateFile(const std::string& path, int flags, mode_t mode,
                                std::string* why = nullptr);

class NewStateFile {
 public:
  enum class Placement { kReplace, kCreate };

  // Makes the temporary file; Fd() is -1 (errno set, Why() says it) when it cannot.
  // extraFlags: further open flags of the temporary file (O_APPEND).
  NewStateFile(std::string path, mode_t mode, int extraFlags = 0);
  // Removes the temporary file unless it was committed; closes the descriptor unless it was
  // released.
  ~NewStateFile();
  NewStateFile(const NewStateFile&) = delete;
  NewStateFile& operator=(const NewStateFile&) = delete;

  int Fd() const { return m_fd; }
  // Appends the whole text; false (errno set) when it could not.
  [[nodiscard]] bool Write(std::string_view text);
  // Syncs the file, gives it the name and syncs the folder. False (errno set, Why() says it)
  // when any step failed; Placed() then tells whether the name already holds the new file (only
  // the folder's sync failed).
  [[nodiscard]] bool Commit(Placement placement = Placement::kReplace);
  bool Placed() const { return m_placed; }
  // Hands the descriptor to the caller, who closes it.
  int Release();
  const std::string& Why() const { return m_why; }

 private:
  bool Fail(int error, std::string why);

  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
  bool m_placed = false;
  std::string m_why;
};

// NewStateFile of `text` in one call (Replace); false with errno set and `why` said.
[[nodiscard]] bool WriteStateFile(const std::string& path, mode_t mode, std::string_view text,
                                  std::string* why = nullptr);

}  // namespace platform::posix
