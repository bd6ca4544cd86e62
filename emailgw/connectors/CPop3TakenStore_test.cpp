#include "emailgw/connectors/CPop3TakenStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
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
  store.Open("pop.example:110 gateway", {});
  store.Add("uid-1");
  EXPECT_EQ(Read(victim), "precious");
  struct stat info {};
  ASSERT_EQ(lstat(m_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A link in the store's own place is refused, never followed.
  ASSERT_EQ(unlink(m_path.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), m_path.c_str()), 0);
  EXPECT_THROW(store.Add("uid-2"), std::runtime_error);
  EXPECT_THROW(CPop3TakenStore(m_path).Open("pop.example:110 gateway", {}), std::runtime_error);
  EXPECT_EQ(Read(victim), "precious");
}

TEST_F(TakenStore, ReadsWithABoundOnLines) {
  std::ofstream(m_path) << "box\n" << std::string(1 << 20, 'x') << "\nuid-1\n";
  CPop3TakenStore store(m_path);
  store.Open("box", {"uid-1"});
  EXPECT_TRUE(store.Contains("uid-1"));
  EXPECT_EQ(Read(m_path), "box\nuid-1\n");
}

// A handover begun and never ended is one the process did not survive; failures and crashes
// survive restarts, and a mail handed over or gone from the server is forgotten.
TEST_F(TakenStore, CountsFailuresAndHandoversThatWereNotSurvived) {
  const std::set<std::string> listed = {"crash", "fails", "stopped"};
  for (int run = 1; run <= CPop3TakenStore::kMaxCrashes; ++run) {
    CPop3TakenStore store(m_path);
    store.Open("box", listed);
    EXPECT_EQ(store.Crashes("crash"), run - 1);
    EXPECT_FALSE(store.IsSetAside("crash"));
    store.Begin("crash");  // and the process ends
  }
  CPop3TakenStore store(m_path);
  store.Open("box", listed);
  EXPECT_TRUE(store.IsSetAside("crash"));
  for (int i = 1; i <= CPop3TakenStore::kMaxFailures; ++i) {
    EXPECT_FALSE(store.IsSetAside("fails"));
    store.Begin("fails");
    store.Fail("fails");
  }
  store.Begin("stopped");
  store.End("stopped");
  CPop3TakenStore again(m_path);
  again.Open("box", listed);
  EXPECT_EQ(again.Failures("fails"), CPop3TakenStore::kMaxFailures);
  EXPECT_TRUE(again.IsSetAside("fails"));
  EXPECT_EQ(again.Crashes("stopped") + again.Failures("stopped"), 0);
  // The server no longer lists the others: they are forgotten.
  again.Open("box", {"fails"});
  EXPECT_FALSE(again.IsSetAside("crash"));
  again.Add("fails");
  CPop3TakenStore last(m_path);
  last.Open("box", listed);
  EXPECT_EQ(last.Failures("fails"), 0);
  EXPECT_TRUE(last.Contains("fails"));
}

// The record on a mail set aside never said why its attempts failed. The last failure's text
// is kept with the mail, on one line and cut at a character's boundary, across restarts; a
// store written before it (no text) still reads.
TEST_F(TakenStore, KeepsWhyTheLastAttemptFailed) {
  std::ofstream(m_path) << "box\nold attempts 2 0\nold failed\n";
  const std::string longWhy = std::string(CPop3TakenStore::kMaxWhyBytes - 1, 'x') + "\xc3\xa9 more";
  {
    CPop3TakenStore store(m_path);
    store.Open("box", {"old", "db", "long"});
    EXPECT_EQ(store.Failures("old"), 3);
    EXPECT_EQ(store.LastFailure("old"), "");
    store.Fail("db", "ERROR:  poison number;\nError while executing the query\r\n");
    store.Fail("long", longWhy);
  }
  const std::string db = "ERROR:  poison number; Error while executing the query";
  const std::string cut = std::string(CPop3TakenStore::kMaxWhyBytes - 1, 'x');
  CPop3TakenStore store(m_path);
  store.Open("box", {"old", "db", "long"});
  EXPECT_EQ(store.LastFailure("db"), db);
  EXPECT_EQ(store.LastFailure("long"), cut);
  EXPECT_EQ(store.Failures("db"), 1);
  EXPECT_EQ(Read(m_path),
            "box\ndb attempts 1 0 " + db + "\nlong attempts 1 0 " + cut + "\nold attempts 3 0\n");
  store.Fail("old");
  EXPECT_EQ(store.LastFailure("old"), "");
}

// A FIFO planted in the store's place held the poller in open() for good, and the stop with
// it; a hard link or another user's file took the lines meant for the store. Whatever is not
// this user's own regular file fails the pass at once, and is left as it is.
TEST_F(TakenStore, AnythingButARegularFileFailsAtOnce) {
  const std::string target = m_dir.Path() + "/target";
  std::ofstream(target) << "box\n";
  struct Planted {
    const char* what;
    std::function<int()> plant;
  };
  const std::vector<Planted> planted = {
      {"fifo", [&] { return mkfifo(m_path.c_str(), 0660); }},
      {"folder", [&] { return mkdir(m_path.c_str(), 0750); }},
      {"link", [&] { return symlink(target.c_str(), m_path.c_str()); }},
      {"device", [&] { return mknod(m_path.c_str(), S_IFCHR | 0660, makedev(1, 3)); }},
      {"hard link", [&] { return link(target.c_str(), m_path.c_str()); }},
      {"another user's file",
       [&] {
         std::ofstream(m_path) << "box\n";
         if (chown(m_path.c_str(), 65534, 65534) == 0) return 0;
         errno = EPERM;
         return -1;
       }},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    if (p.plant() != 0) {
      ASSERT_EQ(errno, EPERM) << "could not plant it";
      continue;  // a device needs root
    }
    struct stat before {};
    ASSERT_EQ(lstat(m_path.c_str(), &before), 0);
    const bool regular = S_ISREG(before.st_mode);
    const std::string text = regular ? Read(m_path) : "";
    CPop3TakenStore store(m_path);
    EXPECT_THROW(store.Add("uid-1"), std::runtime_error);
    EXPECT_THROW(store.Open("box", {}), std::runtime_error);
    struct stat after {};
    ASSERT_EQ(lstat(m_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (regular) {
      EXPECT_EQ(Read(m_path), text);
    }
    ASSERT_EQ(remove(m_path.c_str()), 0);
  }
  EXPECT_EQ(Read(target), "box\n");
}

// 2,000,000 ids (19 MB) took the gateway from 54 to 302 MB: every id of the file was kept.
// Only the ids the server lists are (bench/emailgw measures the memory).
TEST_F(TakenStore, KeepsOnlyWhatTheServerListsOfALargeFile) {
  {
    std::ofstream out(m_path);
    out << "box\n";
    out << "x7 attempts 3 0\n";
    for (int i = 0; i < 2000000; ++i) out << i << "\n";
  }
  CPop3TakenStore store(m_path);
  store.Open("box", {"5", "x7", "1999999", "new"});
  ASSERT_EQ(store.Size(), 3u);
  EXPECT_TRUE(store.Contains("5"));
  EXPECT_TRUE(store.Contains("1999999"));
  EXPECT_EQ(store.Failures("x7"), 3);
  EXPECT_FALSE(store.Contains("new"));
  EXPECT_EQ(Read(m_path), "box\n1999999\n5\nx7 attempts 3 0\n");
}

}  // namespace
