#pragma once
// The database peers of the benchmarks: those of VELUMO_TEST_DB_DIR when set, else SQLite,
// PostgreSQL and MariaDB started once in a folder of their own and stopped (the folder removed)
// at exit.
// A benchmark using them is declared with velumo_bench_on_db_peers (bench/CMakeLists.txt).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

inline std::string g_ownPeers;

inline void StopOwnPeers() {
  if (g_ownPeers.empty()) return;
  const std::string command =
      std::string(VELUMO_PEERS_SCRIPT) + " stop '" + g_ownPeers + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "stopping the peers failed\n");
  std::remove((g_ownPeers + "/peers.env").c_str());
  rmdir(g_ownPeers.c_str());
  g_ownPeers.clear();
}

inline void EnsurePeers() {
  static bool done = [] {
    const char* dir = std::getenv("VELUMO_TEST_DB_DIR");
    if (dir == nullptr || *dir == '\0') {
      char folder[] = "/tmp/velumo-bench-peers-XXXXXX";
      if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
      g_ownPeers = folder;
      setenv("VELUMO_ODBCINST", VELUMO_ODBCINST_TOOL, 1);
      const std::string command = std::string(VELUMO_PEERS_SCRIPT) + " start '" + g_ownPeers +
                                  "' sqlite postgresql mariadb >/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("starting the peers failed");
      std::atexit(StopOwnPeers);
      setenv("VELUMO_TEST_DB_DIR", g_ownPeers.c_str(), 1);
    }
    return true;
  }();
  (void)done;
}

}  // namespace bench
