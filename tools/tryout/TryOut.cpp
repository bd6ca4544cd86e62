/*
 * Sets up a VELUMO_HOME folder so that one build's programs can run on the private bus, and ends
 * the services again afterwards. Prepare runs four steps in a fixed order: registry values,
 * program registration, plug-ins, simulated modem. Programs are run through Run, and what goes
 * wrong in a step becomes a line in m_notes instead of stopping the rest. EndServers finds the
 * services by the owners of their bus names, since the bus and not this object started them; the
 * bus must therefore still be running when it is called.
 */
#include "tools/tryout/TryOut.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "broker/client/VelumoCoreContract.h"
#include "emailgw/service/SMSEmailContract.h"
#include "engine/client/SMSEngineContract.h"
#include "foundation/config/CConfigVelumo.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"
#include "platform/registry/Registry.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/OwnBusConnection.h"

namespace tools::tryout {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr int kProgramTimeoutMs = 60000;
const char* const kServicePrograms[] = {"VelumoCoreServices", "VelumoServer", "VelumoEmail"};
// Each name stands for two files in the lib folder: velumo_at gives velumo_at.so and
// velumo_at_ui.so.
const char* const kPluginModules[] = {"velumo_at", "velumo_http", "velumo_tap"};
const char* const kServiceBusNames[] = {engine::kServerBusName, emailgw::kEmailGatewayBusName,
                                        broker::kCoreServicesBusName};
// Applies to each wait separately: once after SIGTERM and, if that runs out, once more after
// SIGKILL.
constexpr int kEndTimeoutMs = 20000;

// The process that owns the name on the system bus; 0 when none does or the bus cannot say.
pid_t OwnerPid(GDBusConnection* bus, const char* name) {
  // The question goes to the bus daemon, not to the service, so asking does not start a service
  // that is not running. No error object is taken: a name without owner and a call that fails or
  // takes over 5 s both give 0.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// SIGTERM, then waits for the end of a process that need not be our child (a pidfd turns
// readable when it ends).
void EndProcess(pid_t pid) {
  // Opened before the signal is sent, so that the end cannot be missed: the descriptor stays tied
  // to this process and stays readable once it has ended, even if its number is used again.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  if (::kill(pid, SIGTERM) == 0) {
    pollfd p{fd, POLLIN, 0};
    // One that does not end in time must not run on from a folder about to be removed.
    if (platform::posix::RetryOnEintr([&] { return ::poll(&p, 1, kEndTimeoutMs); }) == 0) {
      (void)::kill(pid, SIGKILL);
      (void)platform::posix::RetryOnEintr([&] { return ::poll(&p, 1, kEndTimeoutMs); });
    }
  }
  ::close(fd);
  // A server this process adopted (velumo-testbus reaps its descendants' orphans) is reaped;
  // any other is not ours to reap.
  (void)platform::posix::RetryOnEintr([pid] { return ::waitpid(pid, nullptr, WNOHANG); });
}

// False for a missing key, a missing value and any failed read alike; what the value holds is not
// looked at.
bool HasValue(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::string data;
  const bool has = reg::QueryValue(key, name, &data) == ERROR_SUCCESS;
  reg::CloseKey(key);
  return has;
}

bool SetValue(const std::string& path, const std::string& name, const std::string& data) {
  HKEY key = nullptr;
  if (reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return false;
  const bool set = reg::SetValue(key, name, data) == ERROR_SUCCESS;
  reg::CloseKey(key);
  return set;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no reason given" : line;
}

}  // namespace

std::string OwnBinDir() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot read /proc/self/exe: " + error.message());
  return self.parent_path().string();
}

// m_libDir is built from m_binDir, as the argument has been moved from by then; this needs
// m_binDir declared first. "/x/build/bin" gives "/x/build/lib", but with a slash at the end
// parent_path would only drop that slash, so pass the folder without one.
TryOut::TryOut(std::string binDir)
    : m_binDir(std::move(binDir)), m_libDir((fs::path(m_binDir).parent_path() / "lib").string()) {}

// The body runs before the members are destroyed, so the modem still exists while the servers end.
TryOut::~TryOut() { EndServers(); }

// Reads the environment at each call, so VELUMO_HOME must stay the same for as long as the link is
// used; without it the path is relative to the current folder.
std::string TryOut::ModemLink() const {
  const char* home = std::getenv("VELUMO_HOME");
  return std::string(home ? home : ".") + "/serial/simulated-modem";
}

void TryOut::EndServers() {
  GDBusConnection* bus = tools::testbus::ConnectToSystemBus();
  if (bus == nullptr) return;
  for (const char* name : kServiceBusNames)
    if (const pid_t pid = OwnerPid(bus, name); pid > 0) EndProcess(pid);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

void TryOut::Prepare() {
  WriteFirstValues();
  RegisterPrograms();
  InstallPlugins();
  StartModem();
}

// As the package's first configuration: written only where missing.
void TryOut::WriteFirstValues() {
  const std::pair<const char*, std::string> values[] = {{"InstalledPath", m_binDir},
                                                         {"OutgoingQueueEnabled", "0"},
                                                         {"IncomingQueueEnabled", "0"},
                                                         {"DSN", "Orvani"},
                                                         {"Username", ""},
                                                         {"Password", ""}};
  // A value that cannot be written leaves a note and the others are still tried.
  for (const auto& [name, data] : values) {
    if (HasValue(CConfigVelumo::kProductKeyPath, name)) continue;
    if (!SetValue(CConfigVelumo::kProductKeyPath, name, data))
      m_notes.push_back(std::string("cannot write the configuration value ") + name + ": " +
                        reg::LastErrorText());
  }
}

// argv needs at least the program's path. A negative code is noted as a timeout, any other but 0
// as an exit code, followed by the first line of the program's output.
bool TryOut::Run(const std::vector<std::string>& argv) {
  std::string output;
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  options.withStandardError = true;
  const int code = tools::testbus::RunProgram(argv, &output, options, kProgramTimeoutMs);
  if (code == 0) return true;
  std::string command = argv[0];
  for (size_t i = 1; i < argv.size(); ++i) command += " " + argv[i];
  m_notes.push_back(command + " failed (" +
                    (code < 0 ? std::string("no end in time") : "exit code " + std::to_string(code)) +
                    "): " + FirstLine(output));
  return false;
}

void TryOut::RegisterPrograms() {
  std::string registered;
  for (const char* program : kServicePrograms) {
    const std::string path = m_binDir + "/" + program;
    if (::access(path.c_str(), X_OK) != 0) {
      m_notes.push_back(path + " is missing: build the tree first (cmake --build build)");
      continue;
    }
    if (Run({path, "-RegServer"})) registered += (registered.empty() ? "" : ", ") + path;
  }
  const std::string client = m_binDir + "/velumo-regclient";
  // The result can be dropped because Run has already noted a failure; a client program that is
  // absent is passed over without a note.
  if (::access(client.c_str(), X_OK) == 0) (void)Run({client, "-RegServer"});
  if (!registered.empty())
    m_notes.push_back("the bus starts these on demand: " + registered);
}

void TryOut::InstallPlugins() {
  if (::geteuid() != 0) {
    m_notes.push_back(
        "no transports: plug-in modules load only from a folder that root owns, so run the "
        "try-out as root (sudo) to send and receive through the simulated modem");
    return;
  }
  const std::string folder = platform::paths::PluginDir();
  if (!platform::paths::EnsureDir(folder)) {
    m_notes.push_back("cannot create the plug-in folder " + folder);
    return;
  }
  ::chmod(folder.c_str(), 0755);
  std::string installed;
  for (const char* module : kPluginModules) {
    for (const std::string& file : {std::string(module) + ".so", std::string(module) + "_ui.so"}) {
      const std::string built = m_libDir + "/" + file;
      const std::string target = folder + "/" + file;
      std::error_code error;
      // With an error argument exists does not throw, so a path that cannot be examined counts as
      // missing too.
      if (!fs::exists(built, error)) {
        m_notes.push_back(built + " is missing: build the tree first (cmake --build build)");
        continue;
      }
      // Overwrites, so that a folder kept from an earlier run gets this build's modules.
      fs::copy_file(built, target, fs::copy_options::overwrite_existing, error);
      if (error) {
        m_notes.push_back("cannot copy " + built + " to " + target + ": " + error.message());
        continue;
      }
      ::chmod(target.c_str(), 0644);
      // Window libraries are loaded by their module, never registered.
      if (file.find("_ui.so") == std::string::npos &&
          Run({m_binDir + "/velumo-regplugin", target}))
        installed += (installed.empty() ? "" : ", ") + std::string(module);
    }
  }
  if (!installed.empty()) m_notes.push_back("transport plug-ins registered: " + installed);
}

void TryOut::StartModem() {
  try {
    m_modem = std::make_unique<tools::modemsim::PtyModem>();
  } catch (const std::exception& e) {
    m_notes.push_back(std::string("no simulated modem: ") + e.what());
    return;
  }
  const fs::path link = ModemLink();
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  // create_symlink fails on a name that exists, so a link left by an earlier run goes first. Each
  // of these calls resets error, so only the last result is tested; a folder that could not be
  // made shows up there as well.
  fs::remove(link, error);
  fs::create_symlink(m_modem->DevicePath(), link, error);
  if (error) {
    m_notes.push_back("cannot link " + link.string() + " to the simulated modem: " +
                      error.message());
    return;
  }
  const std::string slot = std::string(CConfigVelumo::kProductKeyPath) + "\\Handsets\\1";
  // A port stored earlier is kept. Storing the link and not the device path keeps the value usable
  // at the next run, when the pseudo-terminal may have another number.
  if (!HasValue(slot, "CommPort")) (void)SetValue(slot, "CommPort", link.string());
  m_notes.push_back("a simulated GSM modem answers on " + link.string() +
                    " (the port of a GSM Modem or Handset transport)");
}

}  // namespace tools::tryout
