// The file of kept queue outcomes: what one run keeps, the next reads, whatever a cut-short write
// or a stranger left in it, and never through a link or beside another process.

#include "engine/queue/KeptOutcomes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// What may stand at the file's name in a state folder others may write to. A hard link took the
// file it shares (the configuration store, say): emptied and made 0600 at the start. Anything
// but this user's own regular file is refused, said once, and left as it is; the outcomes are
// then kept in memory only. The server's own file with a wider mode is narrowed and read.
TEST_F(KeptOutcomesFile, TakesOnlyItsOwnRegularFile) {
  const std::string target = m_dir + "/registry.db";
  const std::string record = "K 1 1 2 1 0 -1 a/1/1 dsn user\n";
  struct Case {
    const char* name;
    std::function<int()> plant;
    bool refused;
  };
  const Case cases[] = {
      {"symbolic link", [&] { return symlink(target.c_str(), m_path.c_str()); }, true},
      {"hard link", [&] { return link(target.c_str(), m_path.c_str()); }, true},
      {"FIFO", [&] { return mkfifo(m_path.c_str(), 0600); }, true},
      {"folder", [&] { return mkdir(m_path.c_str(), 0700); }, true},
      {"another user's file",
       [&] {
         std::ofstream(m_path) << record;
         return geteuid() == 0 ? chown(m_path.c_str(), 65534, 65534) : -1;
       },
       true},
      {"own file, mode 0664",
       [&] {
         std::ofstream(m_path) << record;
         return chmod(m_path.c_str(), 0664);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_path);
    std::filesystem::remove_all(target);
    { std::ofstream(target) << record << "D 0\n"; }
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    if (c.plant() != 0) {
      ASSERT_NE(geteuid(), 0u);  // only another user's file needs root
      continue;
    }
    EventLogCapture log;
    {
      KeptOutcomes store(m_path);
      if (c.refused) {
        EXPECT_TRUE(store.Waiting().empty());
        EXPECT_EQ(store.Keep(m_sent), 0u);
        EXPECT_EQ(store.Keep(m_sent), 0u);
      } else {
        EXPECT_EQ(store.Waiting().size(), 1u);
        EXPECT_NE(store.Keep(m_sent), 0u);
      }
    }
    // The refusal is waited for; none more may follow.
    std::vector<platform::eventlog::testing::EventRecord> events;
    if (c.refused) {
      auto first = log.Next();
      ASSERT_TRUE(first);
      events.push_back(*first);
    }
    for (auto& event : log.Drain()) events.push_back(event);
    size_t refusals = 0;
    for (const auto& event : events) {
      refusals += event.text.find("cannot be kept in " + m_path) != std::string::npos;
    }
    EXPECT_EQ(refusals, c.refused ? 1u : 0u);
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), record + "D 0\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (!c.refused) {
      ASSERT_EQ(stat(m_path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// 4 million valid-looking records took 1 GB and minutes to start, and the stop wrote one
// event-log record each. At most kMaxRecords are held; the rest are said once with their
// count, the file is written anew with what is held, and the stop names another data source's
// records as such, in one record per data source.
TEST_F(KeptOutcomesFile, ALargeFileIsHeldWithinItsBound) {
  constexpr size_t kOther = 3, kOwn = 300000;
  {
    std::ofstream out(m_path);
    for (size_t i = 0; i < kOther; ++i) out << "K 1 " << i + 1 << " 2 1 0 -1 a/1/1 Other%20DSN u\n";
    for (size_t i = 0; i < kOwn; ++i)
      out << "K 1 " << i + 1 << " 2 1 0 -1 a/1/1 VelumoPostgreSQL velumo\n";
  }
  EventLogCapture log;
  std::vector<std::string> said;
  // The records expected are waited for; none more may follow.
  const auto drain = [&](size_t expected) {
    said.clear();
    while (said.size() < expected) {
      auto event = log.Next();
      if (!event) break;
      said.push_back(event->text);
    }
    for (const auto& event : log.Drain()) said.push_back(event.text);
  };
  {
    KeptOutcomes store(m_path);
    EXPECT_EQ(store.Waiting().size(), KeptOutcomes::kMaxRecords);
    drain(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(std::to_string(kOther + kOwn - KeptOutcomes::kMaxRecords) +
                           " outcomes of SMSOutgoing kept in " + m_path + " are past the " +
                           std::to_string(KeptOutcomes::kMaxRecords)),
              std::string::npos)
        << said[0];
    EXPECT_LT(std::filesystem::file_size(m_path), KeptOutcomes::kMaxRecords * 64);
    EXPECT_TRUE(store.HasEarlierRun("VelumoPostgreSQL", "velumo"));
    store.ReportAtStop("CSMSEngine::Stop");
    drain(2);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("3 outcomes of SMSOutgoing kept in " + m_path +
                           " belong to the data source \"Other DSN\" (user \"u\"), which this "
                           "server does not use"),
              std::string::npos)
        << said[0];
    EXPECT_EQ(said[0].find("when the server starts again"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find(std::to_string(KeptOutcomes::kMaxRecords - kOther) +
                           " outcomes of SMSOutgoing (jobs 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and "),
              std::string::npos)
        << said[1];
  }
  // What was held is what the next start reads.
  KeptOutcomes again(m_path);
  EXPECT_EQ(again.Waiting().size(), KeptOutcomes::kMaxRecords);
}

// The file only grows during a run: ended records are written out of it as it grows.
TEST_F(KeptOutcomesFile, EndedRecordsAreWrittenOutOfTheFile) {
  KeptOutcome large = m_sent;
  large.dsn = std::string(2000, 'q');
  {
    KeptOutcomes store(m_path);
    const uint64_t waiting = store.Keep(m_returned);
    ASSERT_NE(waiting, 0u);
    for (int i = 0; i < 400; ++i) {
      const uint64_t record = store.Keep(large);
      ASSERT_NE(record, 0u);
      store.Forget(record);
    }
    EXPECT_LT(std::filesystem::file_size(m_path), 300u * 1024);
    // Still the one record, at its new place: ending it ends it on disk.
    const uint64_t other = store.Keep(m_sent);
    ASSERT_NE(other, 0u);
    store.Forget(waiting);
  }
  KeptOutcomes again(m_path);
  const std::vector<KeptOutcome> waiting = again.Waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting[0] == m_sent);
}

}  // namespace
