#include "foundation/log/CLogFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

class CLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/velumo-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    m_path = m_folder + "/trace.log";
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  std::string Content() const {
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
    for (int i = 0; i < kLines; ++i) CLogFile::Write(&log, std::string(1, mark) + std::to_string(i) + body);
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeLines('p');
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
  EXPECT_EQ(count, (std::map<char, int>{{'a', kLines}, {'b', kLines}, {'c', kLines}, {'p', kLines}}));
}
