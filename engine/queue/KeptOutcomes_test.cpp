// The file of kept queue outcomes: what one run keeps, the next reads, whatever a cut-short write
// or a stranger left in it, and never through a link or beside another process.

#include "engine/queue/KeptOutcomes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using platform::eventlog::testing::EventLogCapture;

bool operator==(const KeptOutcome& a, const KeptOutcome& b) {
  return a.dsn == b.dsn && a.user == b.user && a.handset == b.handset && a.id == b.id &&
         a.claimKey == b.claimKey && a.status == b.status && a.asResult == b.asResult &&
         a.messageReference == b.messageReference && a.retryCount == b.retryCount;
}

class KeptOutcomesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-kept-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/kept-outcomes";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Contents() const {
    std::ifstream in(m_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string m_dir, m_path;
  // A sent outcome, and a failed attempt whose data source and user need encoding.
  const KeptOutcome m_sent{
      "VelumoPostgreSQL", "velumo", 1, 7, "0123abcd/1/3", jsSent, true, 42, -1};
  const KeptOutcome m_returned{"My Queue\n%", "us er", 8, 2147483647, "ffff/8/1",
                               jsPending,     false,   0, 3};
};

// Records stay until forgotten, a later opening reads them whole, and a file with nothing left
// is emptied when opened.
TEST_F(KeptOutcomesFile, ANewOpeningReadsWhatIsStillKept) {
  {
    KeptOutcomes store(m_path);
    const uint64_t sent = store.Keep(m_sent);
    ASSERT_NE(sent, 0u);
    ASSERT_NE(store.Keep(m_returned), 0u);
    store.Forget(sent);
  }
  struct stat st {};
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    KeptOutcomes store(m_path);
    const std::vector<KeptOutcome> waiting = store.Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(waiting[0] == m_returned);
    EXPECT_TRUE(store.HasEarlierRun("My Queue\n%", "us er"));
    EXPECT_FALSE(store.HasEarlierRun("VelumoPostgreSQL", "velumo"));
  }
}

TEST_F(KeptOutcomesFile, AFileWithNothingWaitingIsEmptiedWhenOpened) {
  {
    KeptOutcomes store(m_path);
    store.Forget(store.Keep(m_sent));
  }
  KeptOutcomes store(m_path);
  EXPECT_TRUE(store.Waiting().empty());
  EXPECT_EQ(Contents(), "");
}

// A line cut short by the end of a process is cut off, so the next record starts a line of its
// own; a line that is no record is skipped with a warning.
TEST_F(KeptOutcomesFile, ACutShortLastLineAndForeignLinesAreSkipped) {
  {
    KeptOutcomes store(m_path);
    ASSERT_NE(store.Keep(m_sent), 0u);
  }
  {
    std::ofstream out(m_path, std::ios::app);
    out << "not a record\nK 1 9 2 1 0 -1 ffff/1/9 VelumoPostgreSQL vel";
  }
  EventLogCapture log;
  {
    KeptOutcomes store(m_path);
    ASSERT_EQ(store.Waiting().size(), 1u);
    ASSERT_NE(store.Keep(m_returned), 0u);
  }
  auto record = log.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("1 lines of " + m_path + " are not records of kept outcomes"),
            std::string::npos)
      << record->text;
  KeptOutcomes store(m_path);
  const std::vector<KeptOutcome> waiting = store.Waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_TRUE(waiting[0] == m_sent);
  EXPECT_TRUE(waiting[1] == m_returned);
}

// A link in its place is not followed, and a file another process (here another opening) holds
// is left to it; the outcomes are then kept in memory only, as the event log says.
TEST_F(KeptOutcomesFile, RefusesALinkAndAFileInUse) {
  const std::string target = m_dir + "/elsewhere";
  { std::ofstream(target) << "K 1 1 2 1 0 -1 a/1/1 dsn user\n"; }
  ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0);
  {
    EventLogCapture log;
    KeptOutcomes store(m_path);
    EXPECT_EQ(store.Keep(m_sent), 0u);
    EXPECT_TRUE(store.Waiting().empty());
    auto record = log.Next();
    ASSERT_TRUE(record);
    EXPECT_NE(record->text.find("cannot be kept in " + m_path), std::string::npos);
  }
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "K 1 1 2 1 0 -1 a/1/1 dsn user");
  EXPECT_FALSE(std::getline(in, line));

  ASSERT_EQ(unlink(m_path.c_str()), 0);
  KeptOutcomes holder(m_path);
  EventLogCapture log;
  KeptOutcomes second(m_path);
  EXPECT_EQ(second.Keep(m_sent), 0u);
  auto record = log.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("another server process uses it"), std::string::npos);
  EXPECT_NE(holder.Keep(m_sent), 0u);
}

}  // namespace
