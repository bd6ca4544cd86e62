#pragma once
// The liveness of one server's claims on a queue database. Each server process has one owner
// per data source, shared by its handset workers: a name (the server's identity, a dot and 8
// random hex digits of the run; see ServerIdentity) and a row of SMSQueueOwners whose Beat its
// own thread raises every tick. A worker claims a row of SMSOutgoing as
// "<owner name>/<handset>/<count>" (its record in SMSOutgoingClaims, kept with the row after
// its outcome, so that the server's delivery reports find the rows it sent).
//
// The same thread watches the other servers: an owner whose Beat it saw unchanged for
// `livenessSeconds` of its own time, with the database reachable all along, is gone; its owner
// row is deleted and its claimed rows go back to pending with their retry count raised by one
// (an event-log warning names each row). A claimed row whose owner has no row at all (claimed by
// a server that was taken as gone) goes back after being seen so for `livenessSeconds`. A row in
// processing without a claim record is never put back: a server that records no claims (an
// earlier version, or a database without the table) may be sending it; the event log says so
// once. Records of rows that no longer exist are deleted. Without the servers' tables
// (QueueLayout) the owner does nothing. Every failure to reach the database forgets what was seen, so a server
// whose database was away gets the full period to beat again once it is back: a row whose
// server lives never goes back, however long the outage. An owner that finds its own row gone
// (the others took it as gone) takes a new name, so outcomes of its old claims cannot settle a
// row claimed again. After its beat and before it judges the others in a tick, it writes the
// outcomes that an earlier run of this server kept for the data source (KeptOutcomes), so that
// this server never takes back, as a dead server's, a row whose sent outcome it holds.
//
// Failures: none leave; a database failure skips the tick. Thread rules: Name() from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/queue/COutgoingQueue.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "platform/com/ComError.h"

class KeptOutcomes;

class ClaimOwner {
 public:
  // The process's owner for the data source, made with its thread on first use; it ends (and
  // deletes its owner row) with its last user.
  static std::shared_ptr<ClaimOwner> For(const std::string& dsn, const std::string& user,
                                         const std::string& password, int32_t livenessSeconds);

  ClaimOwner(const std::string& dsn, const std::string& user, const std::string& password,
             int32_t livenessSeconds);
  ~ClaimOwner();
  ClaimOwner(const ClaimOwner&) = delete;
  ClaimOwner& operator=(const ClaimOwner&) = delete;

  std::string Name() const;
  // Whose jobs the server's delivery reports settle (COutgoingQueue::FindJobByMessageRef): the
  // runs of its identity, and where it took a new one, its names under the old one and the
  // earlier runs of the old one that were waiting for reports then with no server running as
  // them (its own, or those of the server whose state was copied: a report reaches only the
  // device that sent its job, and either server's reports prefer their own newer jobs).
  COutgoingQueue::ReportOwners Reports() const;
  // Waits up to `wait` until the identity is known to be this server's alone (see above); false
  // when it is not yet. A database failure of the owner's last tick, before that was known,
  // leaves as CDatabase_com_error. True at once where claims are not recorded.
  bool AwaitIdentity(std::chrono::milliseconds wait);
  // A tenth of the liveness period, from 200 ms to 5 s.
  std::chrono::milliseconds Tick() const { return m_tick; }

 private:
  struct Seen {
    int32_t beat = 0;
    std::chrono::steady_clock::time_point since;
  };
  void Run();
  void Pass();
  void Beat();
  void Sweep();
  void Release(int32_t id, const std::string& claimedBy, const std::string& why);
  void ReportUnrecordedClaims(int32_t count);
  void ForgetRecordsOfDeletedRows();

  void WriteEarlierOutcomes();
  // The identity's look in a sweep, with the other owners read (name, beat).
  void CheckIdentity(const std::map<std::string, int32_t>& owners,
                     std::chrono::steady_clock::time_point now);
  // `owners`: the other owners registered (name, beat), as CheckIdentity read them.
  void TakeNewIdentity(const std::string& other, const std::map<std::string, int32_t>& owners);
  // The owner names under `identity` whose jobs wait for a report and that are not registered
  // in `owners`, newest jobs first (at most kKeptNames), with the Ids of those jobs.
  std::vector<std::string> EarlierRuns(const std::string& identity,
                                       const std::map<std::string, int32_t>& owners,
                                       std::vector<int32_t>& jobs);
  void ReportIdentityMade(const std::set<std::string>& live);
  void IdentityKnown();

  const std::string m_dsn;
  const std::string m_user;
  const std::shared_ptr<KeptOutcomes> m_kept;
  const std::chrono::seconds m_liveness;
  const std::chrono::milliseconds m_tick;
  CDBConnectionDispensor m_dispensor;
  bool m_layoutKnown = false;
  bool m_recorded = false;  // the servers' tables are there
  bool m_unrecordedReported = false;
  bool m_registered = false;
  std::map<std::string, Seen> m_owners;                       // other servers by name
  std::map<std::pair<int32_t, std::string>, Seen> m_orphans;  // claimed rows without owner
  std::map<std::string, Seen> m_sameIdentity;  // other owners of the identity: first beat, when
  std::chrono::steady_clock::time_point m_startedAt;
  bool m_madeReported = false;

  mutable std::mutex m_mutex;  // m_name, m_formerNames, m_stop, m_identityKnown, m_failure
  std::string m_name;
  std::vector<std::string> m_formerNames;  // see Reports
  bool m_stop = false;
  bool m_identityKnown = false;
  platform::com::ComError m_failure{S_OK, {}};  // of the last tick, while the identity is unknown
  std::condition_variable m_identityWake;
  std::condition_variable m_wake;
  std::thread m_thread;
};
