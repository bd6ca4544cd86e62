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
// database, whatever its user, locks in the same file: it is made with the database file's
// permissions (and, by root, given the database file's owner), as SQLite makes its own "-wal"
// and "-shm" files. It is opened only as a regular file without other hard links, never through
// a symbolic link, and the open does not wait. The file stays empty.
//
// Failures: the constructor throws platform::com::ComError E_FAIL "Cannot open the lock file
// <path> of the queue database: <reason>"; TryLock throws E_FAIL "Cannot lock a row in <path>:
// <reason>" for anything but a lock another holds. Thread rules: one thread at a time.

#include <cstdint>
#include <string>

class RowLocks {
 public:
  explicit RowLocks(const std::string& databasePath);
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
