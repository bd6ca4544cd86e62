#include "tools/testing/ProgressWait.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace tools::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How often `progress` is sampled: it may be a query of a database or a walk through /proc.
constexpr std::chrono::milliseconds kSampleEvery(250);

std::string Seconds(std::chrono::milliseconds span) {
  std::ostringstream text;
  text << span.count() / 1000.0 << " s";
  return text.str();
}

struct ProcessTime {
  pid_t parent = 0;
  int64_t ticks = 0;   // its own processor time
  int64_t reaped = 0;  // that of the children it reaped (a thread's file: its process's)
};

// A process's or thread's parent and processor time, from its stat file.
std::optional<ProcessTime> ReadStat(const std::string& path) {
  std::ifstream file(path);
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  // After the name in parentheses (which may hold blanks and parentheses): state, ppid, ...
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  ProcessTime time;
  int64_t skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
  fields >> state >> time.parent;
  for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
  if (!(fields >> utime >> stime >> cutime >> cstime)) return std::nullopt;
  time.ticks = utime + stime;
  time.reaped = cutime + cstime;
  return time;
}

// Every process's parent and processor time.
std::map<pid_t, ProcessTime> ReadProcesses() {
  std::map<pid_t, ProcessTime> processes;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return processes;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (const auto time = ReadStat(std::string("/proc/") + entry->d_name + "/stat"))
      processes[static_cast<pid_t>(pid)] = *time;
  }
  closedir(proc);
  return processes;
}

// The ticks of the live descendants of `root` (not of root itself).
int64_t DescendantTicks(const std::map<pid_t, ProcessTime>& processes, pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, time] : processes) children.emplace(time.parent, pid);
  int64_t ticks = 0;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t parent = open.back();
    open.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      ticks += processes.at(child->second).ticks + processes.at(child->second).reaped;
      open.push_back(child->second);
    }
  }
  return ticks;
}

int64_t TicksToMilliseconds(int64_t ticks) {
  static const long perSecond = sysconf(_SC_CLK_TCK);
  return ticks * 1000 / (perSecond > 0 ? perSecond : 100);
}

int64_t Milliseconds(const timeval& t) { return t.tv_sec * int64_t{1000} + t.tv_usec / 1000; }

// The wait; `stood` says where the progress stood when the wait gave up.
::testing::AssertionResult Wait(const std::function<bool()>& done, const Progress& progress,
                                std::chrono::milliseconds stall,
                                const std::function<void()>& pause,
                                const std::function<std::string(int64_t)>& stood) {
  int64_t seen = progress();
  Clock::time_point moved = Clock::now();
  Clock::time_point sampled = moved;
  while (!done()) {
    const Clock::time_point now = Clock::now();
    if (now - sampled >= kSampleEvery) {
      sampled = now;
      if (const int64_t measure = progress(); measure != seen) {
        seen = measure;
        moved = now;
      } else if (now - moved >= stall) {
        return ::testing::AssertionFailure() << "not done, and nothing moved for " << Seconds(stall)
                                             << " (the bound of the wait): " << stood(seen);
      }
    }
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult WaitForProgress(const std::function<bool()>& done,
                                           const Progress& progress,
                                           std::chrono::milliseconds stall,
                                           const std::function<void()>& pause) {
  return Wait(done, progress, stall, pause,
              [](int64_t seen) { return "the progress stood at " + std::to_string(seen); });
}

::testing::AssertionResult WaitForProgress(const std::function<bool()>& done,
                                           std::chrono::milliseconds stall) {
  return Wait(done, OwnWork, stall, {}, [](int64_t seen) {
    return "the test's threads and processes had used " + std::to_string(seen) +
           " ms of processor time";
  });
}

int64_t OwnWork() {
  // The other threads one by one: the process's total less the caller's would change with the
  // caller's own looks, read a moment apart.
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  int64_t ticks = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const long tid = std::strtol(entry->d_name, nullptr, 10);
      if (tid <= 0 || tid == caller) continue;
      if (const auto time = ReadStat("/proc/self/task/" + std::string(entry->d_name) + "/stat"))
        ticks += time->ticks;
    }
    closedir(tasks);
  }
  rusage ended{};
  getrusage(RUSAGE_CHILDREN, &ended);
  return TicksToMilliseconds(ticks + DescendantTicks(ReadProcesses(), getpid())) +
         Milliseconds(ended.ru_utime) + Milliseconds(ended.ru_stime);
}

int64_t WorkOf(pid_t pid) {
  const auto processes = ReadProcesses();
  const auto self = processes.find(pid);
  if (self == processes.end()) return -1;
  return TicksToMilliseconds(self->second.ticks + self->second.reaped +
                             DescendantTicks(processes, pid));
}

int64_t FileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

}  // namespace tools::testing
