#include "tools/tryout/Adopted.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/posix/RetryOnEintr.h"

namespace tools::tryout {
namespace {

using platform::posix::RetryOnEintr;

// The whole of a /proc file; nothing when the process has gone (ENOENT, ESRCH) or the file
// cannot be read. The streams of the standard library throw when a read fails with ESRCH.
std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

struct Stat {
  std::string name;
  char state = '?';
  long parent = 0;
};

// "pid (comm) state ppid ...": the name may hold spaces and parentheses, up to the last ')'.
std::optional<Stat> ParseStat(const std::string& stat) {
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 4 >= stat.size())
    return std::nullopt;
  Stat parsed;
  parsed.name = stat.substr(open + 1, close - open - 1);
  parsed.state = stat[close + 2];
  char* end = nullptr;
  parsed.parent = std::strtol(stat.c_str() + close + 4, &end, 10);
  if (end == stat.c_str() + close + 4) return std::nullopt;
  return parsed;
}

enum class Origin { Bus, Other, Unknown };

// The bus gives the programs it starts for a name DBUS_STARTER_ADDRESS. An environment that
// cannot be read (a process that is ending has none) says nothing.
Origin OriginOf(pid_t pid) {
  const auto environ = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environ || environ->empty()) return Origin::Unknown;
  size_t start = 0;
  while (start < environ->size()) {
    const size_t end = std::min(environ->find('\0', start), environ->size());
    if (environ->compare(start, 21, "DBUS_STARTER_ADDRESS=") == 0) return Origin::Bus;
    start = end + 1;
  }
  return Origin::Other;
}

// Reaps the child when it has ended; true then.
bool Reaped(pid_t pid) {
  return RetryOnEintr([pid] { return ::waitpid(pid, nullptr, WNOHANG); }) == pid;
}

}  // namespace

bool AdoptOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<Child> Children() {
  std::vector<Child> children;
  const long self = static_cast<long>(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto text = ReadProcFile("/proc/" + name + "/stat");
    if (!text) continue;  // ended meanwhile: a process of ours would stay until reaped
    const auto stat = ParseStat(*text);
    if (!stat || stat->parent != self) continue;
    children.push_back(
        Child{static_cast<pid_t>(std::atol(name.c_str())), stat->name, stat->state == 'Z'});
  }
  ::closedir(proc);
  return children;
}

void ReapEnded(const std::vector<pid_t>& keep) {
  for (const Child& child : Children()) {
    if (child.ended && std::find(keep.begin(), keep.end(), child.pid) == keep.end())
      (void)Reaped(child.pid);
  }
}

void WaitForAdopted(pid_t except,
                    const std::function<void(const std::string& name, pid_t pid)>& waiting) {
  std::set<pid_t> told;
  std::set<pid_t> seenRunning;
  for (;;) {
    std::set<pid_t> running;
    // Looked at again at every turn: a child seen between its fork and its exec shows its
    // parent's name and environment (a server the bus starts gets its variable at the exec).
    for (const Child& child : Children()) {
      if (child.pid == except || Reaped(child.pid)) continue;
      const Origin origin = OriginOf(child.pid);
      if (origin == Origin::Bus) continue;
      // An unreadable environment may be that of a child ending right now.
      if (origin == Origin::Unknown && Reaped(child.pid)) continue;
      running.insert(child.pid);
      const bool known = origin == Origin::Other || seenRunning.count(child.pid) != 0;
      if (known && told.insert(child.pid).second && waiting) waiting(child.name, child.pid);
    }
    if (running.empty()) return;
    seenRunning = std::move(running);
    usleep(100000);
  }
}

}  // namespace tools::tryout
