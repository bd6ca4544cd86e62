#include "tools/testbus/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"
#include "tools/testbus/DieWithParent.h"

namespace tools::testbus {
namespace {

constexpr int kStartTimeoutMs = 10000;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("private bus: " + what + ": " + std::strerror(error));
}

std::string CurrentUserName() {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr) return std::to_string(getuid());
  return pw->pw_name;
}

// The daemon's own config: where to listen, where the activation files are, the tree's
// policy, and the test runner's rights.
void WriteWrapperConfig(const std::string& path, const std::string& socketPath) {
  std::ofstream out(path);
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      << "<busconfig>\n"
      << "  <listen>unix:path=" << socketPath << "</listen>\n"
      << "  <servicedir>" << platform::paths::BusServiceDir() << "</servicedir>\n"
      << "  <include>" << ConfigFile() << "</include>\n"
      << "  <policy user=\"" << CurrentUserName() << "\">\n"
      << "    <allow own=\"*\"/>\n"
      << "    <allow send_destination=\"*\"/>\n"
      << "  </policy>\n"
      << "</busconfig>\n";
  if (!out.flush()) Fail("cannot write " + path, errno);
}

// Reads the address line that --print-address writes, within the start time-out.
std::string ReadAddress(int fd, pid_t pid) {
  std::string text;
  char buffer[512];
  while (text.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = platform::posix::RetryOnEintr([&] { return poll(&p, 1, kStartTimeoutMs); });
    if (ready <= 0) {
      kill(pid, SIGKILL);
      throw std::runtime_error("private bus: dbus-daemon printed no address within 10 s");
    }
    ssize_t n = platform::posix::RetryOnEintr([&] { return read(fd, buffer, sizeof buffer); });
    if (n <= 0) throw std::runtime_error("private bus: dbus-daemon ended before it listened");
    text.append(buffer, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string ConfigFile() { return VELUMO_TESTBUS_CONFIG; }

PrivateBus::~PrivateBus() { Stop(); }

void PrivateBus::Start() {
  if (Running()) return;
  const bool again = !m_dir.empty();  // after Kill: the same folder and socket
  if (!again) {
    char dirTemplate[] = "/tmp/velumo-bus-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) Fail("mkdtemp", errno);
    m_dir = dirTemplate;
  }
  // Unprivileged children (tests that drop root) must reach the socket.
  chmod(m_dir.c_str(), 0755);
  const std::string socketPath = m_dir + "/socket";
  const std::string config = m_dir + "/bus.conf";
  WriteWrapperConfig(config, socketPath);
  // The daemon watches only a service folder that exists: activation files written after its
  // start (a program's -RegServer) must be seen by ListActivatableNames too.
  if (const char* home = std::getenv("VELUMO_HOME"); home != nullptr && *home != '\0')
    (void)platform::paths::EnsureDir(platform::paths::BusServiceDir());

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe", errno);
  const std::string printArg = "--print-address=3";
  const std::string configArg = "--config-file=" + config;
  const std::string logPath = m_dir + "/daemon.log";
  // Programs the bus starts (activation) inherit its environment: they must find this bus.
  std::vector<std::string> environment = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socketPath};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) Fail("fork", errno);
  if (pid == 0) {
    DieWithParent(parent);
    dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on the copy
    // Its warnings (the service user that a test machine lacks) go to the log, not the tests.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) dup2(log, 2);
    const char* argv[] = {"dbus-daemon",    "--nofork",        "--nopidfile",
                          printArg.c_str(), configArg.c_str(), nullptr};
    execvpe("dbus-daemon", const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  m_pid = pid;
  try {
    m_address = ReadAddress(pipeFds[0], pid);
  } catch (const std::runtime_error& e) {
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    m_pid = -1;
    std::ifstream logFile(logPath);
    std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    if (again) {
      Stop();  // restores the address
    } else {
      std::filesystem::remove_all(m_dir);
      m_dir.clear();
    }
    throw std::runtime_error(std::string(e.what()) + "\n" + log);
  }
  close(pipeFds[0]);
  chmod(socketPath.c_str(), 0777);

  if (again) {
    // The socket, not the daemon's new guid, as clients of a restarted system bus know it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    return;
  }
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  m_hadAddress = previous != nullptr;
  m_previousAddress = previous ? previous : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
}

void PrivateBus::Kill() {
  if (!Running()) return;
  kill(m_pid, SIGKILL);
  (void)platform::posix::RetryOnEintr([&] { return waitpid(m_pid, nullptr, 0); });
  m_pid = -1;
}

void PrivateBus::Stop() {
  if (m_dir.empty()) return;
  if (Running()) {
    kill(m_pid, SIGTERM);
    (void)platform::posix::RetryOnEintr([&] { return waitpid(m_pid, nullptr, 0); });
    m_pid = -1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
  m_dir.clear();
  if (m_hadAddress)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  m_address.clear();
}

}  // namespace tools::testbus
