// The server's identity file: made once and read again unchanged, never read through a
// symbolic or hard link, and a file that holds no identity leaves the run with an identity of its own.

#include "engine/queue/ServerIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using platform::eventlog::testing::EventLogCapture;

// Gives each test an empty temporary folder, so the first open finds no identity file, and
// collects the event log records for the test to check.
class ServerIdentityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-identity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/queue-server-id";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Contents() const {
    std::ifstream in(m_path);
    std::string line;
    std::getline(in, line);
    return line;
  }
  std::string m_dir, m_path;
  EventLogCapture m_events;
};

TEST_F(ServerIdentityFile, IsMadeOnceAndKeptAcrossRuns) {
  ServerIdentity::OpenForProcess(m_path);
  const std::string identity = ServerIdentity::ForProcess();
  EXPECT_TRUE(ServerIdentity::IsIdentity(identity)) << identity;
  EXPECT_EQ(Contents(), identity);
  // A second open in the same process stands for a restart, because it replaces the identity in
  // memory with what the file holds.
  ServerIdentity::OpenForProcess(m_path);  // the next run
  EXPECT_EQ(ServerIdentity::ForProcess(), identity);
  EXPECT_FALSE(std::filesystem::exists(m_path + ".new"));
  // Making the file at a first start is no failure, so nothing may be logged.
  EXPECT_TRUE(m_events.Drain().empty());
}

TEST_F(ServerIdentityFile, ALinkOrAFileWithoutAnIdentityIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // The target holds a well-formed identity on purpose: if a link were followed, it would be
  // accepted, and the EXPECT_NE below would show it.
  const std::string target = m_dir + "/elsewhere";
  std::ofstream(target) << "0123456789ab\n";
  const Case cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0); }},
      {"a hard link", [&] { ASSERT_EQ(link(target.c_str(), m_path.c_str()), 0); }},
      {"no identity", [&] { std::ofstream(m_path) << "not an identity\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the name planted in the round before, not the target behind it.
    std::filesystem::remove(m_path);
    c.plant();
    ServerIdentity::OpenForProcess(m_path);
    const std::string identity = ServerIdentity::ForProcess();
    EXPECT_TRUE(ServerIdentity::IsIdentity(identity)) << identity;
    EXPECT_NE(identity, "0123456789ab");
    // Drained in every round, so the count of one record belongs to this case alone.
    const auto records = m_events.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("could not be kept"), std::string::npos) << records[0].text;
  }
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0123456789ab");  // the link's target untouched
}

}  // namespace
