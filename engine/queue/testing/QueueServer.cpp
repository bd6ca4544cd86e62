/*
 * Writes a server's settings into a temporary home, then starts, signals and queries the child
 * process that uses them. The settings and the bus address are reached through state of the whole
 * test process, so methods that touch the store or the transport's files call Enter first, and the
 * client calls set the bus address first; otherwise they would reach whichever server was used
 * last. The constructor registers the server and starts its bus, Start launches the child, and
 * StopCleanly, Kill or the destructor ends it.
 */
#include "engine/queue/testing/QueueServer.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "engine/client/SMSEngineProxy.h"
#include "platform/registry/Registry.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace engine::queue::testing {

using platform::db::testing::Credentials;
using tools::testtransport::TestServer;

// Writes to whichever store is current, so the right server has to be entered before.
void UseQueue(const Credentials& peer, int32_t maxSendRetries) {
  TestServer::SetRootValue("OutgoingQueueEnabled", "1");
  TestServer::SetRootValue("IncomingQueueEnabled", "1");
  TestServer::SetRootValue("DSN", peer.dsn);
  TestServer::SetRootValue("Username", peer.user);
  TestServer::SetRootValue("Password", peer.password);
  TestServer::SetRootValue("MaxSendRetries", std::to_string(maxSendRetries));
}

ServerProcess::ServerProcess(const Credentials& peer, std::vector<int32_t> handsets,
                             int strandedSeconds)
    : m_handsets(std::move(handsets)), m_strandedSeconds(strandedSeconds) {
  char pattern[] = "/tmp/velumo-queued-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  m_home = pattern;
  Enter();
  // Switches slots 1 to 8 off first, so that only the handsets asked for are enabled below.
  for (int32_t h = 1; h <= 8; ++h) TestServer::SetSlotValue(h, "Enabled", "0");
  TestServer::SetRootValue("InstalledPath", m_home);
  UseQueue(peer, 5);
  for (int32_t h : m_handsets) TestServer::EnableTestSlot(h);
  if (tools::testbus::RunProgram({VELUMO_TESTSERVER_PATH, "-RegServer"}) != 0) {
    throw std::runtime_error("velumo-testserver -RegServer failed");
  }
  m_bus.Start();
}

// The child goes first, since it uses both the bus and the folder. An error in removing the folder
// is ignored, because a destructor must not throw.
ServerProcess::~ServerProcess() {
  m_process.reset();
  m_bus.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(m_home, ignored);
}

void ServerProcess::Enter() {
  setenv("VELUMO_HOME", m_home.c_str(), 1);
  platform::registry::SetStorePath("");
}

void ServerProcess::Start(const std::vector<std::string>& options) {
  Enter();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
  std::vector<std::string> arguments{VELUMO_TESTSERVER_PATH, "--poll-ms", "20", "--disabled-ms",
                                     "50", "--failure-ms", "100", "--stranded-s",
                                     std::to_string(m_strandedSeconds)};
  // The caller's options come after the fixed ones on the command line.
  arguments.insert(arguments.end(), options.begin(), options.end());
  m_process = std::make_unique<tools::testbus::ChildProcess>(arguments);
}

// Needs a started process. Waiting for the exit before the reset means the server is gone when
// this returns, unless the wait runs out.
void ServerProcess::Kill() {
  m_process->Signal(SIGKILL);
  int code = 0;
  m_process->WaitForExit(10000, code);
  m_process.reset();
}

void ServerProcess::SignalStop() {
  m_process->Signal(SIGTERM);
  // Remembered so that StopCleanly does not send a second SIGTERM to a server already draining.
  m_stopSignalled = true;
}

bool ServerProcess::StopCleanly(int stallMs) {
  if (!m_stopSignalled) SignalStop();
  m_stopSignalled = false;
  // Starts at -1 so that a code never filled in cannot pass for a clean exit.
  int code = -1;
  const bool ended = m_process->WaitForExit(stallMs, code);
  m_process.reset();
  return ended && code == 0;
}

std::optional<EnumEngineStatus> ServerProcess::EngineStatus() {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
  std::unique_ptr<engine::SMSEngineProxy> client;
  EnumEngineStatus status = esUninitialised;
  if (!engine::SMSEngineProxy::Open(client).Ok() || !client->GetStatus(status).Ok()) {
    return std::nullopt;
  }
  return status;
}

std::optional<std::string> ServerProcess::HandsetErrorText(int32_t handset) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
  std::unique_ptr<engine::SMSEngineProxy> client;
  std::string text;
  if (!engine::SMSEngineProxy::Open(client).Ok() ||
      !client->GetHandsetErrorMessage(handset, text).Ok()) {
    return std::nullopt;
  }
  return text;
}

// Adds to the caller's map instead of replacing it, so calls on several servers give totals: a job
// sent once by each of two servers ends at 2.
void ServerProcess::CountSends(std::map<int32_t, int>& sends) {
  Enter();
  for (int32_t h : m_handsets) {
    for (const auto& record : tools::testtransport::ReadSent(h)) ++sends[record.jobId];
  }
}

void ServerProcess::Script(int32_t handset, const std::string& lines) {
  Enter();
  tools::testtransport::WriteControlFile(handset, "script", lines);
}

void ServerProcess::UseModem(int32_t handset, const std::string& device) {
  Enter();
  TestServer::SetSlotValue(handset, "Transport", "GSM Modem");
  TestServer::SetSlotValue(handset, "Enabled", "1");
  TestServer::SetSlotValue(handset, "Incoming", "1");
  TestServer::SetSlotValue(handset, "Outgoing", "1");
  TestServer::SetSlotValue(handset, "CommPort", device);
}

}  // namespace engine::queue::testing
