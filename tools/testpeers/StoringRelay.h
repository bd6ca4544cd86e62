#pragma once
// An SMTP relay on loopback for tests of a client that sends through it: it takes every message
// (250 to each command, 354 and then 250 to DATA) and counts the messages stored for each
// recipient. While it is down (GoDown), each of the next connections is handed to the test's
// `outage` instead (a 421, a hang-up, a close at DATA), its time recorded.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testpeers/LoopbackServer.h"

namespace testpeers {

class StoringRelay {
 public:
  using Outage = std::function<void(PeerConnection&)>;
  explicit StoringRelay(Outage outage);
  // The next `connections` connections meet the outage (0: none).
  void GoDown(int connections) { m_downFor = connections; }
  uint16_t Port() const { return m_server.Port(); }
  // The messages stored, by recipient (the RCPT's mailbox).
  std::map<std::string, int> Stored();
  int StoredCount();
  // The times of the connections that met the outage.
  std::vector<std::chrono::steady_clock::time_point> Failed();

 private:
  void Serve(PeerConnection& c);

  Outage m_outage;
  std::atomic<int> m_downFor = 0;
  std::mutex m_lock;
  std::map<std::string, int> m_stored;
  std::vector<std::chrono::steady_clock::time_point> m_failed;
  LoopbackServer m_server;
};

}  // namespace testpeers
