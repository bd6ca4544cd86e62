#include "tools/tryout/Adopted.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/posix/RetryOnEintr.h"

namespace tools::tryout {
namespace {

// The bus gives the programs it starts for a name DBUS_STARTER_ADDRESS.
bool StartedByTheBus(const std::filesystem::path& process) {
  std::ifstream file(process / "environ");
  std::string variable;
  while (std::getline(file, variable, '\0')) {
    if (variable.rfind("DBUS_STARTER_ADDRESS=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool AdoptOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<std::pair<pid_t, std::string>> ChildrenBut(pid_t except) {
  std::vector<std::pair<pid_t, std::string>> children;
  const pid_t self = getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, up to the last ')'.
    std::ifstream file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent) || parent != self) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid == except || StartedByTheBus(entry.path())) continue;
    children.emplace_back(pid, stat.substr(open + 1, close - open - 1));
  }
  return children;
}

void WaitForAdopted(pid_t except,
                    const std::function<void(const std::string& name, pid_t pid)>& waiting) {
  std::set<pid_t> told;
  for (;;) {
    // Looked at again at every turn: a child seen between its fork and its exec shows its
    // parent's name and environment (a server the bus starts gets its variable at the exec).
    const auto children = ChildrenBut(except);
    if (children.empty()) return;
    for (const auto& [pid, name] : children) {
      if (told.insert(pid).second && waiting) waiting(name, pid);
      platform::posix::RetryOnEintr([pid = pid] { return waitpid(pid, nullptr, WNOHANG); });
    }
    usleep(100000);
  }
}

}  // namespace tools::tryout
