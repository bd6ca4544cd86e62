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
  if (why) *why = words;
  errno = error;
  return -1;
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
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  if (S_ISDIR(info.st_mode)) return Refuse(fd, EISDIR, "it is a folder", why);
  if (!S_ISREG(info.st_mode)) return Refuse(fd, EINVAL, "it is not a regular file", why);
  if (info.st_nlink != 1) return Refuse(fd, EMLINK, "it has other hard links", why);
  if (info.st_uid != ::geteuid()) return Refuse(fd, EPERM, "it is owned by another user", why);
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    return Refuse(fd, error, std::strerror(error), why);
  }
  return fd;
}

}  // namespace platform::posix
