/*
 * Runs trace log writing against real files in a temporary folder and reads the results back
 * through separate streams. That works between writes because the log closes its file after each
 * line. Line format, refused writes, whole-line appends from several writers, file mode and group,
 * and symlinks are covered. The mode test also changes the process-wide umask and service group,
 * so it must not run beside other tests in one process.
 */
#include "foundation/log/CLogFile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths/Paths.h"

namespace {

class CLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array.
    char folder[] = "/tmp/velumo-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    m_path = m_folder + "/trace.log";
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  std::string Content() const {
    // Binary mode keeps the bytes as written; a missing file reads as an empty string.
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string m_folder;
  std::string m_path;
};

}  // namespace

TEST_F(CLogFileTest, TimestampedLineNamesControlBytesAndEndsWithLF) {
  CLogFile log(m_path);
  EXPECT_EQ(CLogFile::Write(&log, "RX: a\nb\tc\x7F\x80\xFF\r"), 1);
  const std::string content = Content();
  // In this raw string \x7F, \x80 and \xFF are regex escapes for single bytes: those three must
  // arrive unchanged, while LF, HT and CR must be named. The one real LF is the line end.
  const std::regex line(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d - RX: a<LF>b<HT>c\x7F\x80\xFF<CR>\n$)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST_F(CLogFileTest, WithoutTimestampsTheTextIsWrittenAsItIs) {
  CLogFile log;
  log.Open(m_path);
  log.EnableTimestamps(false);
  EXPECT_EQ(log.GetFilename(), m_path);
  EXPECT_EQ(CLogFile::Write(&log, "first\nsecond"), 1);
  EXPECT_EQ(CLogFile::Write(&log, "third"), 1);
  EXPECT_EQ(Content(), "first\nsecond\nthird\n");
}

TEST_F(CLogFileTest, AbsentUnopenedOrUnwritableLogWritesNothing) {
  EXPECT_EQ(CLogFile::Write(nullptr, "x"), 0);
  CLogFile unopened;
  EXPECT_EQ(CLogFile::Write(&unopened, "x"), 0);
  // Opening the log can create the file but not its folder, so the open fails and Write answers 0.
  CLogFile unwritable(m_folder + "/missing-folder/trace.log");
  EXPECT_EQ(CLogFile::Write(&unwritable, "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_path));
}

// Two log objects on one file are not serialised against each other, and neither are two
// processes: only whole-line appends keep their lines apart.
TEST_F(CLogFileTest, ConcurrentWritersNeverInterleaveInsideALine) {
  constexpr int kLines = 300;
  const auto writeLines = [this](char mark) {
    CLogFile log(m_path);
    log.EnableTimestamps(false);
    const std::string body(4000, mark);
    for (int i = 0; i < kLines; ++i)
      CLogFile::Write(&log, std::string(1, mark) + std::to_string(i) + body);
  };
  // Forked before the threads start: a child has only the forking thread, and a lock held by
  // another would stay locked in it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeLines('p');
    // _exit keeps the child from going on with the test body and from TearDown, which would delete
    // the folder while the parent still writes.
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (char mark : {'a', 'b', 'c'}) threads.emplace_back(writeLines, mark);
  for (auto& t : threads) t.join();
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::map<char, int> count;
  std::istringstream in(Content());
  std::string line;
  const std::regex whole(R"(^([abcp])\d+([abcp])\2{3999}$)");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << "torn line of " << line.size() << " bytes";
    ASSERT_EQ(m[1], m[2]);
    ++count[line[0]];
  }
  // The writers ignore Write's answer, so a lost line shows only in these counts.
  EXPECT_EQ(count,
            (std::map<char, int>{{'a', kLines}, {'b', kLines}, {'c', kLines}, {'p', kLines}}));
}

namespace {

// A group other than the process's own that it may give files to, or nothing.
std::optional<gid_t> AnotherGroupWeMayUse(std::string& name) {
  if (geteuid() == 0) {
    for (const char* candidate : {"nogroup", "daemon", "adm"}) {
      if (const group* g = getgrnam(candidate); g != nullptr && g->gr_gid != getegid()) {
        name = candidate;
        return g->gr_gid;
      }
    }
  }
  // The first call only asks for the count. std::max turns a failure's -1 into 0, which as size_t
  // would otherwise be a huge length.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(
      static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (gid_t gid : groups) {
    const group* g = getgrgid(gid);
    // The process's own group would prove nothing, as new files normally get it anyway; a group
    // without a name cannot be passed to SetServiceGroup.
    if (gid != getegid() && g != nullptr) {
      name = g->gr_name;
      return gid;
    }
  }
  return std::nullopt;
}

}  // namespace

// Logs were created 0644, so every local user read the SMS texts and mail traces in them.
TEST_F(CLogFileTest, NewLogIsForTheServiceGroupOnlyAndAnOldOneKeepsItsMode) {
  std::string groupName;
  const std::optional<gid_t> gid = AnotherGroupWeMayUse(groupName);
  if (gid) platform::paths::SetServiceGroup(groupName);
  // 022 takes no bit from 0640; a mask of 077 would leave 0600 and fail the mode check.
  const mode_t oldMask = umask(022);
  CLogFile log(m_path);
  EXPECT_EQ(CLogFile::Write(&log, "RX: secret text"), 1);
  struct stat status {};
  ASSERT_EQ(stat(m_path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (gid) {
    EXPECT_EQ(status.st_gid, *gid);
  }

  const std::string old = m_folder + "/old.log";
  std::ofstream(old) << "kept\n";
  ASSERT_EQ(chmod(old.c_str(), 0600), 0);
  CLogFile oldLog(old);
  EXPECT_EQ(CLogFile::Write(&oldLog, "more"), 1);
  ASSERT_EQ(stat(old.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  umask(oldMask);
  platform::paths::SetServiceGroup("");
  // Comes last because it leaves the test: the mode checks have run and the umask is restored by
  // then.
  if (!gid) GTEST_SKIP() << "no second group to check the group with";
}

// A symlink planted at a log path was followed: the service appended to (or created) whatever
// file it named.
TEST_F(CLogFileTest, ASymlinkAtThePathIsNotFollowed) {
  const std::string target = m_folder + "/target";
  std::ofstream(target) << "untouched\n";
  ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0);
  CLogFile log(m_path);
  // The exclusive create fails with EEXIST on the link itself, and the second open then fails
  // because of O_NOFOLLOW.
  EXPECT_EQ(CLogFile::Write(&log, "x"), 0);
  std::ifstream in(target);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "untouched\n");

  // A dangling link also gives EEXIST, so the second open, which still has O_CREAT, would create
  // the target if it followed the link.
  const std::string dangling = m_folder + "/dangling.log";
  ASSERT_EQ(symlink((m_folder + "/created").c_str(), dangling.c_str()), 0);
  CLogFile danglingLog(dangling);
  EXPECT_EQ(CLogFile::Write(&danglingLog, "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/created"));
}
