#pragma once
// Test and benchmark support: a test server process (velumo-testserver) with its own store,
// state folder and private bus, on a database peer's queue tables, so that several run side by
// side on one database. Switches VELUMO_HOME (and DBUS_SYSTEM_BUS_ADDRESS when started) of this
// process; the caller restores them (ServerEnvironment). Throws std::runtime_error when a step
// fails.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "platform/db/testing/DbPeers.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"

namespace engine::queue::testing {

// Root values of the current store for queued mode on the peer's data source.
void UseQueue(const platform::db::testing::Credentials& peer, int32_t maxSendRetries);

class ServerProcess {
 public:
  ServerProcess(const platform::db::testing::Credentials& peer, std::vector<int32_t> handsets,
                int strandedSeconds = 20);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Points this process's store and state folder (and children started now) at this server.
  void Enter();
  // The server's state folder.
  std::string StateFolder() const { return m_home + "/lib"; }
  // options: further velumo-testserver options ("--stop-drain-ms", "5000").
  void Start(const std::vector<std::string>& options = {});
  void Kill();
  // The running process's id, -1 when none runs.
  pid_t Pid() const { return m_process ? m_process->Pid() : -1; }
  // SIGTERM; true when the process ended by itself with exit code 0, before it stopped making
  // progress for `stallMs` (tools::testbus::ChildProcess::WaitForExit).
  bool StopCleanly(int stallMs = 30000);
  // SIGTERM without waiting; StopCleanly then waits for the end.
  void SignalStop();
  // The engine's status over this server's bus (esStopping during the drain of a stop);
  // nullopt when it does not answer.
  std::optional<EnumEngineStatus> EngineStatus();
  // A handset's error text over this server's bus ("Cannot connect to database"); nullopt when
  // the engine does not answer.
  std::optional<std::string> HandsetErrorText(int32_t handset);
  // Adds, per job Id, how many sends of it began on this server's handsets.
  void CountSends(std::map<int32_t, int>& sends);
  // The test transport's script of a handset.
  void Script(int32_t handset, const std::string& lines);
  // Makes `handset` a "GSM Modem" slot that sends and receives on `device` (a simulated
  // modem's terminal); call before Start.
  void UseModem(int32_t handset, const std::string& device);

 private:
  std::string m_home;
  std::vector<int32_t> m_handsets;
  int m_strandedSeconds;
  tools::testbus::PrivateBus m_bus;
  std::unique_ptr<tools::testbus::ChildProcess> m_process;
  bool m_stopSignalled = false;
};

}  // namespace engine::queue::testing
