/*
 * Starts real programs from a fresh temporary directory and judges them by what they leave behind:
 * a file of recorded arguments, a vanished /proc entry, or an error code. Because the start does
 * not wait, the test polls for these effects.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/testing/ProgressWait.h"

namespace {

namespace fs = std::filesystem;
using platform::process::StartDetached;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcessStart : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/velumo-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(ProcessStart, ArgumentsArriveVerbatimWithEmptyStdinAndTheChildIsReaped) {
  const fs::path out = m_dir / "args";
  const fs::path program = m_dir / "record";
  {
    // The inner scope closes the script before it is started; a file still open for writing cannot
    // be executed.
    std::ofstream script(program);
    // Output is collected under a .tmp name and renamed last, so once the final name exists its
    // content is complete.
    script << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << out.string() << ".tmp'\n"
           << "cat >> '" << out.string() << ".tmp'\nmv '" << out.string() << ".tmp' '"
           << out.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> args = {"a b", "\"q\" 'q'", "$(touch x); rm -rf /tmp/nope",
                                         "back\\slash\nline", ""};
  int error = -1;
  const pid_t pid = StartDetached(program.string(), args, error);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return fs::exists(out); }));
  std::string expected;
  // The script ends each argument with a NUL, so even the empty last one leaves a byte.
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(ReadFile(out), expected);  // stdin added nothing
  EXPECT_FALSE(fs::exists(m_dir / "x"));
  // Reaped: once the child has ended its pid is gone, not left as a zombie.
  const fs::path proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return !fs::exists(proc); }));
}

TEST_F(ProcessStart, AMissingProgramAnswersItsError) {
  int error = 0;
  EXPECT_EQ(StartDetached((m_dir / "none").string(), {}, error), -1);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
