#pragma once
// For tests: a registry store in a fresh temporary folder that VELUMO_HOME also points at, and
// child processes that may drop root to check access rights. Header-only; tests include it.

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// Writes a value straight into a store file, past the registry layer, as an older program or
// a hand-edited store leaves it (a plain password). The key must exist; names are ASCII.
inline void WriteAroundTheLayer(const std::string& storeFile, const std::string& keyPath,
                                const std::string& name, const std::string& data) {
  const auto quote = [](const std::string& text, bool upper) {
    std::string q = "'";
    for (char c : text) {
      if (c == '\'') q += '\'';
      q += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    return q + "'";
  };
  std::string id = "1";  // HKEY_LOCAL_MACHINE
  for (size_t start = 0; start <= keyPath.size();) {
    const size_t end = std::min(keyPath.find('\\', start), keyPath.size());
    id = "(SELECT id FROM keys WHERE parent = " + id +
         " AND fold = " + quote(keyPath.substr(start, end - start), true) + ")";
    start = end + 1;
  }
  const std::string sql =
      ".timeout 5000\nINSERT OR REPLACE INTO vals(key, name, fold, data) VALUES(" + id + ", " +
      quote(name, false) + ", " + quote(name, true) + ", " + quote(data, false) + ");\n";
  FILE* p = ::popen(("sqlite3 -bail '" + storeFile + "'").c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fputs(sql.c_str(), p);
  ASSERT_EQ(::pclose(p), 0) << sql;
}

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
