#pragma once
// The server processes of the benchmarks' database peers (scripts/peers/databases.sh): the
// processor time they used, and pinning them (and the benchmark with what it starts) to halves
// of the machine's processors.
// PostgreSQL: the postmaster (data/postmaster.pid) and its children, the backends; the time of
// children that ended is in the postmaster's own account of its reaped children. MariaDB: the
// one mariadbd process (mysqld.pid), all its threads.

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The fields of /proc/<pid>/stat after the command name, from the state on (field 3), so that
// fields[n - 3] is field n of proc(5); empty when the process is gone.
inline std::vector<std::string> ProcStat(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The machine's processor ticks so far: all of them, and those the hypervisor gave to other
// guests while this one wanted to run (steal, the 8th value of /proc/stat's "cpu" line).
struct MachineTicks {
  double total = 0;
  double stolen = 0;
};
inline MachineTicks ReadMachineTicks() {
  std::ifstream file("/proc/stat");
  std::string label;
  file >> label;
  MachineTicks ticks;
  double value = 0;
  for (int i = 0; i < 8 && file >> value; ++i) {
    ticks.total += value;
    if (i == 7) ticks.stolen = value;
  }
  return ticks;
}

// The main process of a peer's database server: "PostgreSQL" or "MariaDB"; 0 for a peer
// without one (SQLite) or when it cannot be read.
inline pid_t PeerServerPid(const std::string& peerName) {
  const char* dir = std::getenv("VELUMO_TEST_DB_DIR");
  if (dir == nullptr) return 0;
  const std::string servers = std::string(dir) + "/servers/";
  const std::string file = peerName == "PostgreSQL" ? servers + "postgresql/data/postmaster.pid"
                           : peerName == "MariaDB"  ? servers + "mariadb/mysqld.pid"
                                                    : std::string();
  if (file.empty()) return 0;
  std::ifstream in(file);
  long pid = 0;
  return in >> pid ? static_cast<pid_t>(pid) : 0;
}

// The server process and its children (PostgreSQL's backends).
inline std::vector<std::string> PeerProcesses(pid_t server) {
  std::vector<std::string> pids{std::to_string(server)};
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = ProcStat(name);
    if (fields.size() > 1 && fields[1] == pids.front()) pids.push_back(name);
  }
  closedir(proc);
  return pids;
}

// Processor seconds (user and system) the server and its children used so far, the ended
// children included; 0 without a server.
inline double PeerCpuSeconds(pid_t server) {
  if (server == 0) return 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const std::string& pid : PeerProcesses(server)) {
    const std::vector<std::string> fields = ProcStat(pid);
    if (fields.size() < 15) continue;
    // utime, stime (fields 14, 15); the server's own also cutime, cstime (16, 17).
    seconds += std::stod(fields[11]) + std::stod(fields[12]);
    if (pid == std::to_string(server)) seconds += std::stod(fields[13]) + std::stod(fields[14]);
  }
  return seconds / tick;
}

// Processors first..last (inclusive) as a set.
inline cpu_set_t Processors(int first, int last) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  return set;
}

// Pins every thread of the server and of its children (new PostgreSQL backends inherit the
// postmaster's set) to the lower half of the processors, and this process (with the
// processes it starts from now on) to the upper half. False when a thread could not be
// pinned (the benchmark then needs the right to change other users' processes).
inline bool PinPeerToLowerHalf(pid_t server) {
  const int count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (server == 0 || count < 2) return false;
  const cpu_set_t lower = Processors(0, count / 2 - 1);
  const cpu_set_t upper = Processors(count / 2, count - 1);
  bool pinned = true;
  for (const std::string& pid : PeerProcesses(server)) {
    DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
    if (tasks == nullptr) continue;
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      pinned &= sched_setaffinity(std::atoi(entry->d_name), sizeof lower, &lower) == 0;
    }
    closedir(tasks);
  }
  return sched_setaffinity(0, sizeof upper, &upper) == 0 && pinned;
}

// Lets this process (and what it starts from now on) use every processor again.
inline void Unpin() {
  const cpu_set_t all = Processors(0, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1);
  sched_setaffinity(0, sizeof all, &all);
}

}  // namespace bench
