#pragma once
// For tests: a registry store in a fresh temporary folder that VELUMO_HOME also points at, and
// child processes that may drop root to check access rights. Header-only; tests include it.

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/com/ComError.h"
#include "platform/registry/Registry.h"

namespace platform::registry::testsupport {

constexpr uid_t kNobody = 65534;

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-reg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Readable by others, so that a child that dropped root can open the store.
    ::chmod(m_dir.c_str(), 0755);
    setenv("VELUMO_HOME", m_dir.c_str(), 1);
    SetStorePath(StoreFile());
  }
  void TearDown() override {
    SetStorePath("");
    unsetenv("VELUMO_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  const std::string& Dir() const { return m_dir; }
  // Where the store lies by default under VELUMO_HOME, so that velumo-reg finds it too.
  std::string StoreFile() const { return m_dir + "/lib/registry.db"; }

  // Root's store is already read-only for the user a child drops to; a test run by an ordinary
  // user write-protects the file instead.
  void MakeReadOnlyForOthers() {
    if (geteuid() != 0) ::chmod(StoreFile().c_str(), 0444);
  }

 private:
  std::string m_dir;
};

// Runs body in a forked child whose exit code is body's answer.
inline pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  return pid;
}

// The child's exit code; 128 + the signal when it was killed.
inline int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: run on as nobody when started as root (no-op otherwise).
inline void DropPrivileges() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(97);
}

// The COM error that f raises; a test failure (and S_OK) when it raises none.
template <typename F>
platform::com::ComError RaisedBy(F&& f) {
  try {
    f();
  } catch (const platform::com::ComError& e) {
    return e;
  }
  ADD_FAILURE() << "no COM error raised";
  return platform::com::ComError(S_OK);
}

}  // namespace platform::registry::testsupport
