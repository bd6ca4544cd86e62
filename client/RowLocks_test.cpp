#include "client/RowLocks.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

struct ModeCase {
  const char* name;
  mode_t database;
  mode_t current;
  mode_t expected;
};
const ModeCase kModeCases[] = {
    {"FollowsAWritableDatabase", 0664, 0644, 0664},
    {"TightensWithTheDatabase", 0640, 0666, 0640},
    {"AlwaysItsOwnersToWrite", 0464, 0444, 0664},
    {"OnlyReadAndWriteBits", 06775, 0664, 0664},
    // Made read-only (chmod 444, chmod a-w): it keeps what it had, and its owner's write.
    {"KeepsItsModeWhileNoOneMayWrite", 0444, 0664, 0664},
    {"AnOwnFileLeftReadOnlyWhileNoOneMayWrite", 0444, 0444, 0644},
};
class RowLocksMode : public ::testing::TestWithParam<ModeCase> {};
TEST_P(RowLocksMode, FollowsTheDatabase) {
  EXPECT_EQ(RowLocks::FileMode(GetParam().database, GetParam().current), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Modes, RowLocksMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `body` in a child process as a user without root's rights (nobody, when the test runs as
// root); its answer ("" when all went well), or why the child did not answer.
std::string AsPlainUser(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string answer;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      answer = "cannot become nobody";
    } else {
      try {
        answer = body();
      } catch (const platform::com::ComError& e) {
        answer = e.Description();
      }
    }
    (void)!write(out[1], answer.data(), answer.size());
    _exit(0);
  }
  close(out[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + answer;
  return answer;
}

// A database made read-only (chmod 444) and writable again, as a user without
// CAP_DAC_OVERRIDE: each opening copied the database's mode onto the lock file, 0444, and every
// take afterwards failed "Cannot open the lock file ... Permission denied" for good. Takes work
// again once the database can be written; a lock file of this user's left unwritable (by an
// earlier version, or by hand) is mended at its next opening.
TEST(RowLocksUser, TakesWorkAgainOnceTheDatabaseCanBeWritten) {
  testpeers::TempDir dir;
  const std::string folder = dir.Path() + "/queue";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  const std::string database = folder + "/queue.db";
  const std::string answer = AsPlainUser([&]() -> std::string {
    const auto mode = [&](const std::string& path) {
      struct stat file {};
      return stat(path.c_str(), &file) == 0 ? file.st_mode & 07777 : 07777;
    };
    const auto takes = [&](const char* step) -> std::string {
      RowLocks locks(database);
      if (!locks.TryLock(7)) return std::string(step) + ": the row is held";
      return {};
    };
    std::ofstream(database) << "x";
    if (chmod(database.c_str(), 0664) != 0) return "chmod";
    std::string failed = takes("writable");
    if (failed.empty() && chmod(database.c_str(), 0444) == 0) failed = takes("read-only");
    if (failed.empty() && chmod(database.c_str(), 0664) == 0) failed = takes("writable again");
    if (failed.empty() && mode(database + "-takes") != 0664) return "mode after the database";
    for (const mode_t left : {0444, 0000}) {
      if (failed.empty() && chmod((database + "-takes").c_str(), left) == 0) {
        failed = takes("left unwritable");
      }
      if (failed.empty() && mode(database + "-takes") != 0664) return "mode after the mend";
    }
    return failed;
  });
  EXPECT_EQ(answer, "");
}

}  // namespace
