#include "tools/testing/ProgressWait.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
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
  int64_t ticks = 0;   // its own processor time
  int64_t reaped = 0;  // that of the children it reaped (a thread's file: its process's)
};

// A process's or thread's processor time, from its stat file.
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
  fields >> state;
  for (int i = 0; i < 10; ++i) fields >> skip;  // ppid .. cmajflt
  if (!(fields >> utime >> stime >> cutime >> cstime)) return std::nullopt;
  time.ticks = utime + stime;
  time.reaped = cutime + cstime;
  return time;
}

// The ids in a file of numbers separated by blanks (a task's children).
std::vector<pid_t> ReadIds(const std::string& path) {
  std::ifstream file(path);
  std::vector<pid_t> ids;
  for (pid_t id = 0; file >> id;) ids.push_back(id);
  return ids;
}

// The tasks (threads) of a process.
std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') tasks.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return tasks;
}

// The ticks of the live descendants of `root` (not of root itself), found through the children
// that each of their threads started.
int64_t DescendantTicks(pid_t root) {
  int64_t ticks = 0;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t parent = open.back();
    open.pop_back();
    for (const std::string& task : Tasks(parent)) {
      for (const pid_t child :
           ReadIds("/proc/" + std::to_string(parent) + "/task/" + task + "/children")) {
        if (const auto time = ReadStat("/proc/" + std::to_string(child) + "/stat")) {
          ticks += time->ticks + time->reaped;
          open.push_back(child);
        }
      }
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
                                std::chrono::milliseconds stall, const std::function<void()>& pause,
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
  const auto* const measure = progress.target<int64_t (*)()>();
  if (measure != nullptr && *measure == &OwnWork) {
    return Wait(done, progress, stall, pause, [](int64_t seen) {
      return "the test's threads and processes had used " + std::to_string(seen) +
             " ms of processor time";
    });
  }
  return Wait(done, progress, stall, pause,
              [](int64_t seen) { return "the progress stood at " + std::to_string(seen); });
}

::testing::AssertionResult WaitForProgress(const std::function<bool()>& done,
                                           std::chrono::milliseconds stall) {
  return WaitForProgress(done, OwnWork, stall);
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
  return TicksToMilliseconds(ticks + DescendantTicks(getpid())) + Milliseconds(ended.ru_utime) +
         Milliseconds(ended.ru_stime);
}

int64_t WorkOf(pid_t pid) {
  const auto self = ReadStat("/proc/" + std::to_string(pid) + "/stat");
  if (!self) return -1;
  return TicksToMilliseconds(self->ticks + self->reaped + DescendantTicks(pid));
}

int64_t FileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

}  // namespace tools::testing
