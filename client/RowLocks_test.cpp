#include "client/RowLocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/com/ComError.h"
#include "tools/testpeers/ChildProcess.h"

namespace {

class RowLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(m_database) << "x"; }

  testpeers::TempDir m_dir;
  const std::string m_database = m_dir.Path() + "/queue.db";
};

// Two readers, as two processes would be, each holding its own rows: a byte one holds the other
// cannot lock until it is unlocked or its holder is gone.
TEST_F(RowLocksTest, ABytesHolderExcludesEveryOtherUntilItLetsGo) {
  RowLocks first(m_database);
  auto second = std::make_unique<RowLocks>(m_database);
  const uint64_t row = (uint64_t{1} << 32) + 0xFFFFFFFFu;  // the last Id of the second range
  EXPECT_TRUE(first.TryLock(row));
  EXPECT_FALSE(second->TryLock(row));
  EXPECT_TRUE(second->TryLock(row - 1));
  EXPECT_FALSE(first.TryLock(row - 1));
  first.Unlock(row);
  EXPECT_TRUE(second->TryLock(row));
  second.reset();  // its holder gone
  EXPECT_TRUE(first.TryLock(row));
  EXPECT_TRUE(first.TryLock(row - 1));
}

// The lock file has the database's permissions whatever the umask, so that the database's other
// users can lock in it.
TEST_F(RowLocksTest, TheLockFileHasTheDatabasesPermissions) {
  ASSERT_EQ(chmod(m_database.c_str(), 0664), 0);
  const mode_t previous = umask(077);
  RowLocks locks(m_database);
  umask(previous);
  struct stat file {};
  ASSERT_EQ(stat((m_database + "-takes").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0664u);
  EXPECT_EQ(file.st_size, 0);
}

// What stands at the lock file's name is used only when it is a regular file of its own: its mode
// and owner are set, and nothing may be reached through it.
TEST_F(RowLocksTest, OnlyARegularFileOfItsOwnIsUsed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"symbolic link",
       [&](const std::string& path) { ASSERT_EQ(symlink(m_database.c_str(), path.c_str()), 0); },
       "Too many levels of symbolic links"},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); },
       "it is not a regular file"},
      {"hard link",
       [&](const std::string& path) { ASSERT_EQ(link(m_database.c_str(), path.c_str()), 0); },
       "it has other hard links"},
      {"folder",
       [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); },
       "Is a directory"},
  };
  const std::string path = m_database + "-takes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.plant(path);
    try {
      RowLocks locks(m_database);
      ADD_FAILURE() << "used";
    } catch (const platform::com::ComError& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
      EXPECT_EQ(e.Description(),
                "Cannot open the lock file " + path + " of the queue database: " + c.why);
    }
  }
  std::filesystem::remove_all(path);
  std::filesystem::remove(m_database);
  try {
    RowLocks locks(m_database);
    ADD_FAILURE() << "a lock file beside no database";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Description(), "Cannot open the lock file " + path +
                                   " of the queue database: No such file or directory");
  }
}

}  // namespace
