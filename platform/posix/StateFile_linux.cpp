/*
 * Opens and replaces state files so that a foreign object at the name is refused and a failure
 * leaves the old file whole. Both paths share one set of rules, Refusal: OpenStateFile applies it
 * to the descriptor it has just opened, Commit to whatever stands at the target name. A
 * NewStateFile goes from constructor through Write to Commit, and a failure before the new name is
 * in place ends in Fail, which drops the temporary file and makes later calls answer EBADF.
 */
#include "platform/posix/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/RetryOnEintr.h"

namespace platform::posix {

namespace {

int Refuse(int fd, int error, const char* words, std::string* why) {
  ::close(fd);
  // errno is set after the close, which could change it.
  if (why) *why = words;
  errno = error;
  return -1;
}

// 0 when `info` is this process's own regular file with one name; else the errno it is refused
// with, and `words` say why.
int Refusal(const struct stat& info, const char*& words) {
  struct Rule {
    bool refused;
    int error;
    const char* words;
  };
  // The first match wins, so the order matters: a folder is also not a regular file, and would
  // otherwise get the vaguer EINVAL. The link rule serves Commit, whose lstat sees the link
  // itself.
  const Rule rules[] = {
      {S_ISLNK(info.st_mode), ELOOP, "it is a symbolic link"},
      {S_ISDIR(info.st_mode), EISDIR, "it is a folder"},
      {!S_ISREG(info.st_mode), EINVAL, "it is not a regular file"},
      {info.st_nlink != 1, EMLINK, "it has other hard links"},
      {info.st_uid != ::geteuid(), EPERM, "it is owned by another user"},
  };
  for (const Rule& rule : rules) {
    if (!rule.refused) continue;
    words = rule.words;
    return rule.error;
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "state" gives ".", "/state" gives "/", and "/a/state" gives "/a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int OpenStateFile(const std::string& path, int flags, mode_t mode, std::string* why) {
  // Truncated only after the checks; write-only is opened read-write so that a FIFO without a
  // reader is opened (and refused as such) instead of failing with ENXIO.
  const bool truncate = (flags & O_TRUNC) != 0;
  int openFlags = flags & ~O_TRUNC;
  if ((openFlags & O_ACCMODE) == O_WRONLY) openFlags = (openFlags & ~O_ACCMODE) | O_RDWR;
  const int fd = RetryOnEintr([&] {
    return ::open(path.c_str(), openFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  });
  if (fd < 0) {
    const int error = errno;
    if (why) *why = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
    errno = error;
    return -1;
  }
  // Checked through the descriptor rather than the path, so the file examined is the file handed
  // back even if the name changes meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  const char* words = nullptr;
  if (const int error = Refusal(info, words)) return Refuse(fd, error, words, why);
  // This also undoes the umask on a file just created: mode 0664 under umask 077 is made as 0600,
  // then set to 0664.
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  // Non-blocking mode was needed only for the open; the caller gets a descriptor whose reads and
  // writes wait as usual.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  return fd;
}

NewStateFile::NewStateFile(std::string path, mode_t mode, int extraFlags)
    : m_path(std::move(path)), m_temporary(m_path + ".XXXXXX") {
  // mkostemp writes the chosen name over the X's in place, so m_temporary then holds the real
  // name. Being in the target's folder keeps the later rename or link on one file system.
  m_fd = RetryOnEintr([&] { return ::mkostemp(m_temporary.data(), O_CLOEXEC | extraFlags); });
  if (m_fd < 0) {
    const int error = errno;
    // No file was made, so the destructor must have no name to unlink.
    m_temporary.clear();
    m_why = std::strerror(error);
    errno = error;
    return;
  }
  if (::fchmod(m_fd, mode) != 0) (void)Fail(errno, std::strerror(errno));
}

NewStateFile::~NewStateFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

// The error comes in by value because close and unlink may overwrite errno. With both members
// reset, the destructor has nothing left to do.
bool NewStateFile::Fail(int error, std::string why) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  m_why = std::move(why);
  errno = error;
  return false;
}

bool NewStateFile::Write(std::string_view text) {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(m_fd, text.data() + done, text.size() - done); });
    // A write may take only part of the text, and the loop goes on from there. Zero bytes counts
    // as EIO, or the loop might never end.
    if (n <= 0) {
      const int error = n == 0 ? EIO : errno;
      return Fail(error, std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool NewStateFile::Commit(Placement placement) {
  // Also refuses a second Commit, and one after Release, since the descriptor is needed for the
  // sync.
  if (m_fd < 0 || m_temporary.empty()) {
    errno = EBADF;
    return false;
  }
  // The contents reach the disk before the name does; otherwise a power cut could leave the name
  // on an incomplete file.
  if (RetryOnEintr([&] { return ::fsync(m_fd); }) != 0) return Fail(errno, std::strerror(errno));
  // What stands at the name is replaced only when OpenStateFile would have taken it: a planted
  // link, FIFO or folder, or another user's file, stays as it is.
  struct stat info {};
  if (::lstat(m_path.c_str(), &info) == 0) {
    const char* words = nullptr;
    if (const int error = Refusal(info, words)) return Fail(error, words);
  } else if (errno != ENOENT) {
    return Fail(errno, std::strerror(errno));
  }
  if (placement == Placement::kReplace) {
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
      return Fail(errno, std::strerror(errno));
  } else {
    // Linked rather than renamed: of two processes making it at once, one file wins.
    if (::link(m_temporary.c_str(), m_path.c_str()) != 0) return Fail(errno, std::strerror(errno));
    ::unlink(m_temporary.c_str());
  }
  // Settled before the folder's sync, so that a failure there still reports Placed() and the
  // destructor unlinks nothing.
  m_temporary.clear();
  m_placed = true;
  // The new name is durable only once the folder is.
  const int folder = RetryOnEintr(
      [&] { return ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (folder < 0) {
    m_why = std::strerror(errno);
    return false;
  }
  const int synced = RetryOnEintr([&] { return ::fsync(folder); });
  const int error = errno;
  ::close(folder);
  if (synced != 0) {
    m_why = std::strerror(error);
    errno = error;
    return false;
  }
  return true;
}

int NewStateFile::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool WriteStateFile(const std::string& path, mode_t mode, std::string_view text, std::string* why) {
  NewStateFile file(path, mode);
  const bool written = file.Fd() >= 0 && file.Write(text) && file.Commit();
  if (!written && why) *why = file.Why();
  return written;
}

}  // namespace platform::posix
