#include "emailgw/connectors/CPop3TakenStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tools/testpeers/ChildProcess.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TakenStore : public testing::Test {
 protected:
  testpeers::TempDir m_dir;
  std::string m_path = m_dir.Path() + "/taken";
};

// The rewrite followed a link planted at its fixed temporary name and truncated the target
// (the queue database, say).
TEST_F(TakenStore, NeverWritesThroughALinkAndIsNotWorldReadable) {
  const std::string victim = m_dir.Path() + "/victim";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(symlink(victim.c_str(), (m_path + ".new").c_str()), 0);
  CPop3TakenStore store(m_path);
  store.Open("pop.example:110 gateway");
  store.Add("uid-1");
  EXPECT_EQ(Read(victim), "precious");
  struct stat info {};
  ASSERT_EQ(lstat(m_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A link in the store's own place is refused, never followed.
  ASSERT_EQ(unlink(m_path.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), m_path.c_str()), 0);
  EXPECT_THROW(store.Add("uid-2"), std::runtime_error);
  EXPECT_THROW(CPop3TakenStore(m_path).Open("pop.example:110 gateway"), std::runtime_error);
  EXPECT_EQ(Read(victim), "precious");
}

TEST_F(TakenStore, ReadsWithABoundOnLines) {
  std::ofstream(m_path) << "box\n" << std::string(1 << 20, 'x') << "\nuid-1\n";
  CPop3TakenStore store(m_path);
  store.Open("box");
  EXPECT_TRUE(store.Contains("uid-1"));
  EXPECT_EQ(Read(m_path), "box\nuid-1\n");
}

// A handover begun and never ended is one the process did not survive; failures and crashes
// survive restarts, and a mail handed over or gone from the server is forgotten.
TEST_F(TakenStore, CountsFailuresAndHandoversThatWereNotSurvived) {
  for (int run = 1; run <= CPop3TakenStore::kMaxCrashes; ++run) {
    CPop3TakenStore store(m_path);
    store.Open("box");
    EXPECT_EQ(store.Crashes("crash"), run - 1);
    EXPECT_FALSE(store.IsSetAside("crash"));
    store.Begin("crash");  // and the process ends
  }
  CPop3TakenStore store(m_path);
  store.Open("box");
  EXPECT_TRUE(store.IsSetAside("crash"));
  for (int i = 1; i <= CPop3TakenStore::kMaxFailures; ++i) {
    EXPECT_FALSE(store.IsSetAside("fails"));
    store.Begin("fails");
    store.Fail("fails");
  }
  store.Begin("stopped");
  store.End("stopped");
  CPop3TakenStore again(m_path);
  again.Open("box");
  EXPECT_EQ(again.Failures("fails"), CPop3TakenStore::kMaxFailures);
  EXPECT_TRUE(again.IsSetAside("fails"));
  EXPECT_EQ(again.Crashes("stopped") + again.Failures("stopped"), 0);
  again.KeepOnly({"fails"});
  EXPECT_FALSE(again.IsSetAside("crash"));
  again.Add("fails");
  CPop3TakenStore last(m_path);
  last.Open("box");
  EXPECT_EQ(last.Failures("fails"), 0);
  EXPECT_TRUE(last.Contains("fails"));
}

}  // namespace
