/*
 * Builds a throwaway environment for one server process and drives that process from start to end.
 * The constructor points VELUMO_HOME at a new folder and fills the store; a test may then change
 * values and add options before Start spawns the server, which inherits the environment. Start
 * returns once the engine answers a status call, and Stop or the destructor ends the process.
 */
#include "tools/testtransport/TestServer.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "engine/client/SMSEngineProxy.h"
#include "platform/registry/Registry.h"

extern char** environ;

namespace tools::testtransport {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Korrinth\\Velumo";

// Creates the key when it is missing. The key is closed before the result is checked, so that the
// throw leaves no handle open.
void SetValueIn(const std::string& path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  if (platform::registry::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS) {
    throw std::runtime_error("cannot open " + path);
  }
  DWORD result = platform::registry::SetValue(key, name, value);
  platform::registry::CloseKey(key);
  if (result != ERROR_SUCCESS) throw std::runtime_error("cannot set " + name);
}

}  // namespace

::testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                     std::chrono::milliseconds stall) {
  return tools::testing::WaitForProgress(condition, stall);
}

TestServer::TestServer() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/velumo-engine-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  m_home = pattern;
  // Readable by others, so that a child that dropped root can reach the store.
  ::chmod(m_home.c_str(), 0755);
  // Remembered apart from its text, so that the destructor can tell a variable that was unset from
  // one that was set but empty.
  if (const char* home = getenv("VELUMO_HOME")) {
    m_hadHome = true;
    m_previousHome = home;
  }
  setenv("VELUMO_HOME", m_home.c_str(), 1);
  platform::registry::SetStorePath("");
  SetRootValue("InstalledPath", m_home);
  SetRootValue("OutgoingQueueEnabled", "0");
  SetRootValue("IncomingQueueEnabled", "0");
  SetRootValue("DSN", "VelumoQueue");
  SetRootValue("Username", "velumo");
  SetRootValue("Password", "");
  for (int32_t handset = 1; handset <= 8; ++handset) {
    SetSlotValue(handset, "Enabled", "0");
    SetSlotValue(handset, "Transport", "Test");
  }
}

TestServer::~TestServer() {
  // The server must have ended before its home folder is deleted.
  Stop();
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(m_home, ignored);
  if (m_hadHome) {
    setenv("VELUMO_HOME", m_previousHome.c_str(), 1);
  } else {
    unsetenv("VELUMO_HOME");
  }
  platform::registry::SetStorePath("");
}

void TestServer::SetRootValue(const std::string& name, const std::string& value) {
  SetValueIn(kProductKey, name, value);
}

void TestServer::SetSlotValue(int32_t handset, const std::string& name, const std::string& value) {
  SetValueIn(std::string(kProductKey) + "\\Handsets\\" + std::to_string(handset), name, value);
}

void TestServer::EnableTestSlot(int32_t handset) {
  SetSlotValue(handset, "Transport", "Test");
  SetSlotValue(handset, "Enabled", "1");
  SetSlotValue(handset, "Outgoing", "1");
}

namespace {

// Runs the program to its end; answers its exit code (-1 when it could not be run).
int RunToEnd(const char* const argv[]) {
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void TestServer::Start(uint32_t pollMs, uint32_t disabledMs, uint32_t failureMs) {
  const char* registration[] = {VELUMO_TESTSERVER_PATH, "-RegServer", nullptr};
  if (RunToEnd(registration) != 0) throw std::runtime_error("velumo-testserver -RegServer failed");
  const std::string poll = std::to_string(pollMs);
  const std::string disabled = std::to_string(disabledMs);
  const std::string failure = std::to_string(failureMs);
  std::vector<std::string> arguments = {
      VELUMO_TESTSERVER_PATH, "--poll-ms", poll, "--disabled-ms", disabled,
      "--failure-ms",         failure};
  // The extra options come last; the server takes its options in order, so a repeated one such as
  // "--poll-ms" overrides the value above.
  arguments.insert(arguments.end(), m_extraOptions.begin(), m_extraOptions.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `arguments`, so they are collected only after its last
  // insertion, which could move the strings.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&m_pid, VELUMO_TESTSERVER_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
    // Keeps Stop from signalling or waiting for a process that was never started.
    m_pid = -1;
    throw std::runtime_error("cannot start velumo-testserver");
  }
  // The proxy is opened once and kept for the following polls; an open proxy alone is not enough,
  // the status call must succeed too.
  const ::testing::AssertionResult answered = WaitUntil([&] {
    if (!m_holder && !engine::SMSEngineProxy::Open(m_holder).Ok()) return false;
    EnumEngineStatus status;
    return m_holder->GetStatus(status).Ok();
  });
  // The process may still be running at this throw; m_pid stays set, so Stop or the destructor
  // ends it.
  if (!answered) {
    throw std::runtime_error(std::string("velumo-testserver does not answer on the bus: ") +
                             answered.message());
  }
}

// Name and value become two separate arguments. They are kept after Stop and so apply to each
// later Start as well.
void TestServer::AddServerOption(const std::string& name, const std::string& value) {
  m_extraOptions.push_back(name);
  m_extraOptions.push_back(value);
}

// Also false when no process is running, as on a second call. The wait has no time limit: it lasts
// until the process has ended.
bool TestServer::Stop() {
  if (m_pid <= 0) return false;
  m_holder.reset();
  kill(m_pid, SIGTERM);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tools::testtransport
