#include "client/RowLocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com/ComError.h"
#include "platform/posix/RetryOnEintr.h"

namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
  throw platform::com::ComError(E_FAIL, what + ": " + why);
}

// One byte at `offset`, locked (F_WRLCK) or unlocked (F_UNLCK) for the open file description.
int SetLock(int fd, uint64_t offset, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  return platform::posix::RetryOnEintr([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
}

}  // namespace

RowLocks::RowLocks(const std::string& databasePath)
    : m_database(databasePath), m_path(databasePath + "-takes") {
  const std::string what = "Cannot open the lock file " + m_path + " of the queue database";
  struct stat database {};
  if (::stat(databasePath.c_str(), &database) != 0) Refuse(what, std::strerror(errno));
  const mode_t mode = database.st_mode & 0666;
  m_fd = platform::posix::RetryOnEintr([&] {
    return ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  });
  if (m_fd < 0) Refuse(what, std::strerror(errno));
  struct stat file {};
  const bool read = ::fstat(m_fd, &file) == 0;
  // Nothing else is reached through it: its mode and owner may be set below.
  if (!read || !S_ISREG(file.st_mode) || file.st_nlink > 1) {
    const std::string why = !read                    ? std::strerror(errno)
                            : !S_ISREG(file.st_mode) ? "it is not a regular file"
                                                     : "it has other hard links";
    ::close(m_fd);
    m_fd = -1;
    Refuse(what, why);
  }
  // A file of this user's (new, or made by another reader of the same user): the database's
  // permissions despite the umask, its group, and as root its owner too, so that the database's
  // other users can lock in it (failures leave it as it is; those users then say so).
  if (file.st_uid == ::geteuid()) {
    if ((file.st_mode & 0777) != mode) (void)::fchmod(m_fd, mode);
    const bool root = ::geteuid() == 0;
    if (file.st_gid != database.st_gid || (root && file.st_uid != database.st_uid)) {
      (void)::fchown(m_fd, root ? database.st_uid : static_cast<uid_t>(-1), database.st_gid);
    }
  }
}

RowLocks::~RowLocks() {
  if (m_fd >= 0) ::close(m_fd);  // drops this object's locks
}

bool RowLocks::TryLock(uint64_t offset) {
  if (SetLock(m_fd, offset, F_WRLCK) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  throw platform::com::ComError(E_FAIL,
                                "Cannot lock a row in " + m_path + ": " + std::strerror(errno));
}

void RowLocks::Unlock(uint64_t offset) { (void)SetLock(m_fd, offset, F_UNLCK); }
