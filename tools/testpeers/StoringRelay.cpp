/*
 * Plays a small scripted mail server whose connections each run through Serve. A connection first
 * uses up one unit of the outage counter or is served the dialogue, and the results gather under
 * one lock, from which the accessors hand out copies that a test can read while the server runs.
 */
#include "tools/testpeers/StoringRelay.h"

namespace testpeers {

StoringRelay::StoringRelay(Outage outage)
    : m_outage(std::move(outage)), m_server([this](PeerConnection& c) { Serve(c); }) {}

std::map<std::string, int> StoringRelay::Stored() {
  std::lock_guard lock(m_lock);
  return m_stored;
}

int StoringRelay::StoredCount() {
  int count = 0;
  for (const auto& [to, n] : Stored()) count += n;
  return count;
}

std::vector<std::chrono::steady_clock::time_point> StoringRelay::Failed() {
  std::lock_guard lock(m_lock);
  return m_failed;
}

void StoringRelay::Serve(PeerConnection& c) {
  // After GoDown(2) the counter reads 2, then 1, for two outages; the third connection reads 0 and
  // is served.
  if (m_downFor.fetch_sub(1) > 0) {
    {
      std::lock_guard lock(m_lock);
      m_failed.push_back(std::chrono::steady_clock::now());
    }
    return m_outage(c);
  }
  c.Write("220 relay\r\n");
  std::vector<std::string> to;
  for (std::string line; !(line = c.ReadLine()).empty();) {
    if (line.starts_with("RCPT TO:<")) {
      to.push_back(line.substr(9, line.find('>') - 9));
    } else if (line.starts_with("DATA")) {
      c.Write("354 go ahead\r\n");
      for (std::string data; !(data = c.ReadLine()).empty() && data != ".\r\n";) {
      }
      {
        // Counted before the 250 goes out, so that a client holding its reply finds the message in
        // Stored.
        std::lock_guard lock(m_lock);
        for (const std::string& recipient : to) ++m_stored[recipient];
      }
      to.clear();
      c.Write("250 Queued\r\n");
      continue;
    } else if (line.starts_with("QUIT")) {
      c.Write("221 bye\r\n");
      return;
    }
    c.Write("250 OK\r\n");
  }
}

}  // namespace testpeers
