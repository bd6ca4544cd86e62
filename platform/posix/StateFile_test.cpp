#include "platform/posix/StateFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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

  fs::path m_dir;
};

// What stands at the state file's name, and what opening it (for appending or truncating,
// created when missing; or for reading) gives. A planted name leaves the file it names as it was.
TEST_F(StateFileTest, OpensOnlyThisUsersOwnRegularFile) {
  struct Case {
    const char* name;
    std::function<bool(StateFileTest&)> plant;  // false: cannot be planted here
    int error;                                  // 0: opened
  };
  const Case cases[] = {
      {"missing: made", [](StateFileTest&) { return true; }, 0},
      {"own file with a wider mode",
       [](StateFileTest& t) {
         std::ofstream(t.State()) << "x\n";
         return ::chmod(t.State().c_str(), 0666) == 0;
       },
       0},
      {"symbolic link",
       [](StateFileTest& t) { return ::symlink(t.Other().c_str(), t.State().c_str()) == 0; },
       ELOOP},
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

}  // namespace
}  // namespace platform::posix
