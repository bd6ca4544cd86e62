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

// A file of this user's at `path` that it may not open for writing gets the lock file's mode
// (RowLocks::FileMode); false when it is not such a file or its mode cannot be set. errno is
// EACCES afterwards, the failure the caller met.
bool RepairOwnFile(const std::string& path, mode_t database) {
  // Pinned without opening it for reading or writing (which its mode may refuse), and never
  // through a symbolic link: only this file's mode changes.
  const int pinned = platform::posix::RetryOnEintr(
      [&] { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (pinned < 0) {
    errno = EACCES;
    return false;
  }
  struct stat file {};
  bool repaired = ::fstat(pinned, &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 1 &&
                  file.st_uid == ::geteuid();
  // fchmod refuses a descriptor opened with O_PATH; the process's own link to it does not.
  const std::string self = "/proc/self/fd/" + std::to_string(pinned);
  repaired = repaired && ::chmod(self.c_str(), RowLocks::FileMode(database, file.st_mode)) == 0;
  ::close(pinned);
  errno = EACCES;
  return repaired;
}

}  // namespace

mode_t RowLocks::FileMode(mode_t database, mode_t current) {
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  if ((database & 0222) == 0) return (current & 0666) | kOwnerReadWrite;
  return (database & 0666) | kOwnerReadWrite;
}

RowLocks::RowLocks(const std::string& databasePath)
    : m_database(databasePath), m_path(databasePath + "-takes") {
  const std::string what = "Cannot open the lock file " + m_path + " of the queue database";
  struct stat database {};
  if (::stat(databasePath.c_str(), &database) != 0) Refuse(what, std::strerror(errno));
  const mode_t created = FileMode(database.st_mode, database.st_mode);
  const auto openFile = [&] {
    return platform::posix::RetryOnEintr([&] {
      return ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    created);
    });
  };
  m_fd = openFile();
  // A file of this user's that it may not write (left so by an earlier version, or by hand):
  // its mode is set first, then it is opened again (and checked again below).
  if (m_fd < 0 && errno == EACCES && RepairOwnFile(m_path, database.st_mode)) m_fd = openFile();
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
  // A file of this user's (new, or made by another reader of the same user): its mode as
  // FileMode says despite the umask, the database's group, and as root its owner too, so that
  // the database's other users can lock in it (failures leave it as it is; those users then say
  // so).
  if (file.st_uid == ::geteuid()) {
    const mode_t mode = FileMode(database.st_mode, file.st_mode);
    if ((file.st_mode & 07777) != mode) (void)::fchmod(m_fd, mode);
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
