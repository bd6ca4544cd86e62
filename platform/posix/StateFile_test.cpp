#include "platform/posix/StateFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace platform::posix {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class StateFileTest : public testing::Test {
 public:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("statefile-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    std::ofstream(Other()) << "another file's text\n";
    ::chmod(Other().c_str(), 0664);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path State() const { return m_dir / "state"; }
  fs::path Other() const { return m_dir / "other"; }

  // The names in the folder besides `other`: no temporary file may stay behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path() != Other()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_dir;
};

// What could be planted at the state file's name; false: cannot be planted here.
struct Planted {
  const char* name;
  std::function<bool(StateFileTest&)> plant;
  int error;
};
const Planted kPlanted[] = {
    {"symbolic link",
     [](StateFileTest& t) { return ::symlink(t.Other().c_str(), t.State().c_str()) == 0; }, ELOOP},
    {"hard link",
     [](StateFileTest& t) { return ::link(t.Other().c_str(), t.State().c_str()) == 0; }, EMLINK},
    {"FIFO", [](StateFileTest& t) { return ::mkfifo(t.State().c_str(), 0600) == 0; }, EINVAL},
    {"folder", [](StateFileTest& t) { return ::mkdir(t.State().c_str(), 0700) == 0; }, EISDIR},
    {"another user's file",
     [](StateFileTest& t) {
       std::ofstream(t.State()) << "x\n";
       return ::geteuid() == 0 && ::chown(t.State().c_str(), 65534, 65534) == 0;
     },
     EPERM},
};

// What stands at the state file's name, and what opening it (for appending or truncating,
// created when missing; or for reading) gives. A planted name leaves the file it names as it was.
TEST_F(StateFileTest, OpensOnlyThisUsersOwnRegularFile) {
  struct Case {
    const char* name;
    std::function<bool(StateFileTest&)> plant;  // false: cannot be planted here
    int error;                                  // 0: opened
  };
  std::vector<Case> cases = {
      {"missing: made", [](StateFileTest&) { return true; }, 0},
      {"own file with a wider mode",
       [](StateFileTest& t) {
         std::ofstream(t.State()) << "x\n";
         return ::chmod(t.State().c_str(), 0666) == 0;
       },
       0},
  };
  for (const Planted& planted : kPlanted)
    cases.push_back({planted.name, planted.plant, planted.error});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(State());
    if (!c.plant(*this)) {
      ASSERT_NE(::geteuid(), 0u);  // only another owner needs root
      continue;
    }
    for (int flags : {O_RDWR | O_APPEND | O_CREAT, O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC}) {
      std::string why;
      errno = 0;
      const int fd = OpenStateFile(State().string(), flags, 0600, &why);
      if (c.error == 0) {
        ASSERT_GE(fd, 0) << why;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
        EXPECT_EQ(ModeOf(State()), 0600u);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_FALSE(why.empty());
      }
    }
    EXPECT_EQ(Contents(Other()), "another file's text\n");
    EXPECT_EQ(ModeOf(Other()), 0664u);
  }
}

TEST_F(StateFileTest, AMissingFileWithoutCreateIsNone) {
  std::string why;
  EXPECT_EQ(OpenStateFile(State().string(), O_RDONLY, 0600, &why), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(State()));
}

// Written anew: the name holds the whole new text with the mode given, a reader of the old
// file still reads the old one (the name moved, nothing was written into it), and no temporary
// file stays.
TEST_F(StateFileTest, NewFileReplacesTheOldOneWhole) {
  ASSERT_TRUE(WriteStateFile(State().string(), 0640, "old\n"));
  EXPECT_EQ(ModeOf(State()), 0640u);
  const int old = ::open(State().c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  std::string why;
  ASSERT_TRUE(WriteStateFile(State().string(), 0600, "new first\nnew second\n", &why)) << why;
  EXPECT_EQ(Contents(State()), "new first\nnew second\n");
  EXPECT_EQ(ModeOf(State()), 0600u);
  char buffer[16] = {};
  EXPECT_EQ(::pread(old, buffer, sizeof buffer - 1, 0), 4);
  EXPECT_STREQ(buffer, "old\n");
  ::close(old);
  EXPECT_EQ(Names(), std::vector<std::string>{"state"});
}

// Create gives the name only while no file has it: of two processes, one file wins.
TEST_F(StateFileTest, CreateDoesNotReplaceAFileMadeMeanwhile) {
  NewStateFile first(State().string(), 0644);
  ASSERT_TRUE(first.Write("first\n"));
  NewStateFile second(State().string(), 0644);
  ASSERT_TRUE(second.Write("second\n"));
  ASSERT_TRUE(second.Commit(NewStateFile::Placement::kCreate)) << second.Why();
  EXPECT_FALSE(first.Commit(NewStateFile::Placement::kCreate));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(first.Placed());
  EXPECT_EQ(Contents(State()), "second\n");
  EXPECT_EQ(ModeOf(State()), 0644u);
  EXPECT_EQ(Names(), std::vector<std::string>{"state"});
}

// What OpenStateFile refuses at the name is not replaced either: it stays as it was, and the
// new file goes.
TEST_F(StateFileTest, NewFileLeavesAPlantedNameAsItIs) {
  for (const Planted& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    fs::remove_all(State());
    if (!planted.plant(*this)) {
      ASSERT_NE(::geteuid(), 0u);  // only another owner needs root
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(State().c_str(), &before), 0);
    std::string why;
    EXPECT_FALSE(WriteStateFile(State().string(), 0600, "new\n", &why));
    EXPECT_EQ(errno, planted.error) << std::strerror(errno);
    EXPECT_FALSE(why.empty());
    struct stat after {};
    ASSERT_EQ(::lstat(State().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Contents(Other()), "another file's text\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"state"});
  }
}

// A write that fails part-way (the file size limit reached) leaves the old file and no part
// of the new one.
TEST_F(StateFileTest, AFailedWriteLeavesNoPartialFile) {
  ASSERT_TRUE(WriteStateFile(State().string(), 0600, "old\n"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    NewStateFile file(State().string(), 0600);
    const bool written = file.Write(std::string(8192, 'x'));
    const int error = errno;
    const bool committed = file.Commit();
    _exit(!written && error == EFBIG && !committed && file.Fd() < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Contents(State()), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"state"});
}

}  // namespace
}  // namespace platform::posix
