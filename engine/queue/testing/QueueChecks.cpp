/*
 * Small checks for queue tests: they read a setting, the modems' command logs and a server's
 * identity file, and compare the notifications taken with those expected.
 */
#include "engine/queue/testing/QueueChecks.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace engine::queue::testing {

// The fallback serves only when the variable is unset; text that does not begin with a number
// gives 0.
int32_t NotificationRows(int32_t fallback) {
  const char* text = std::getenv("VELUMO_NOTIFICATION_ROWS");
  return text ? std::atoi(text) : fallback;
}

bool EveryModemListed(const std::vector<std::unique_ptr<tools::modemsim::PtyModem>>& modems) {
  for (const auto& modem : modems) {
    const std::vector<std::string> lines = modem->CommandLines();
    if (std::find(lines.begin(), lines.end(), "AT+CMGL=4") == lines.end()) return false;
  }
  return true;
}

std::string TakenOtherThanOnce(const NotificationApplication::Taken& expected,
                               const NotificationApplication::Taken& taken) {
  std::string lines;
  int listed = 0;
  const auto list = [&](const std::pair<int32_t, int32_t>& key, int count) {
    if (++listed > 20) return;
    lines += "job " + std::to_string(key.first) + " type " + std::to_string(key.second) + ": " +
             std::to_string(count) + "\n";
  };
  for (const auto& [key, count] : taken) {
    // Lists a key taken twice with its count of 2, and a key nobody expected even when it was
    // taken once.
    if (count != 1 || !expected.count(key)) list(key, count);
  }
  // Keys that were never taken cannot turn up in the loop above, so they are listed here with 0.
  for (const auto& [key, count] : expected) {
    if (!taken.count(key)) list(key, 0);
  }
  return lines;
}

std::string IdentityOf(const ServerProcess& server) {
  std::ifstream file(server.StateFolder() + "/queue-server-id");
  std::string identity;
  std::getline(file, identity);
  return identity;
}

}  // namespace engine::queue::testing
