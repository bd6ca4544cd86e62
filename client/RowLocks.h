#pragma once
// Locks on the rows of an SQLite queue database that readers take, so that each row is handled
// by one reader while the database itself stays free for its other writers: SQLite's only lock
// is the whole database's write lock, which a reader cannot hold while its handler runs (the
// servers' workers, and the reader's own process on its other connections, would wait for it).
//
// One byte per row in a lock file beside the database ("<database>-takes"), locked for this
// object's open file description (fcntl F_OFD_SETLK, never waiting): two objects exclude each
// other whether they are in one process or two, and the system drops the locks of a process
// that ends, so a row that a killed reader held is free again at once. Every reader of the
// database, whatever its user, locks in the same file: it follows the database file's
// permissions (FileMode), its group (and, by root, its owner), as SQLite makes its own "-wal"
// and "-shm" files, set at each opening by the file's owner. A lock needs a descriptor open for
// writing, so the file is always its owner's to read and write: a database made read-only for a
// while never leaves it in a mode that refuses its own user's takes once the database can be
// written again, and a file of this user's that it may not write (an earlier version copied a
// read-only database's mode onto it) gets its mode before it is opened. It is opened only as a
// regular file without other hard links, never through a symbolic link, and the open does not
// wait. The file stays empty.
//
// Failures: the constructor throws platform::com::ComError E_FAIL "Cannot open the lock file
// <path> of the queue database: <reason>"; TryLock throws E_FAIL "Cannot lock a row in <path>:
// <reason>" for anything but a lock another holds. Thread rules: one thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <string>

class RowLocks {
 public:
  explicit RowLocks(const std::string& databasePath);
  // The lock file's mode for a database file of mode `database` and a lock file of mode
  // `current`: the database's read and write permissions, and read and write for the owner.
  // A database that no one may write (made read-only for a while) is not followed: the lock
  // file keeps its permissions, so that the users who could lock in it can again, whoever opens
  // it first once the database can be written.
  static mode_t FileMode(mode_t database, mode_t current);
  ~RowLocks();
  RowLocks(const RowLocks&) = delete;
  RowLocks& operator=(const RowLocks&) = delete;

  const std::string& Database() const { return m_database; }
  // Locks byte `offset` for this object; false when another object, of any process, holds it.
  bool TryLock(uint64_t offset);
  void Unlock(uint64_t offset);

 private:
  std::string m_database;
  std::string m_path;
  int m_fd = -1;
};
