#pragma once
// The server's state as the start-up and test pages show it: the engine's state in words, the
// status of the slots the wizard configured, whether everything runs, and the queue counts.
// Engine call failures reach the caller as COM errors.

#include <string>

#include "wizard/WizardSettings.h"

class CVelumoServerConnection;

class CServerStatus {
 public:
  explicit CServerStatus(CVelumoServerConnection& connection) : m_connection(connection) {}

  void Update(const WizardSettings& model);
  void UpdateQueueCounts(const WizardSettings& model);

  int stateClass = 2;  // 1 running, 2 in progress, 0 stopped/failed/unknown
  std::string serverText;
  std::string incomingTransportText;
  std::string outgoingTransportText;
  bool allRunning = false;
  bool transportFailed = false;
  std::string incomingCountText;
  std::string outgoingCountText;
  int incomingCount = 0;
  int outgoingCount = 0;

 private:
  CVelumoServerConnection& m_connection;
};
