#include "engine/queue/ClaimOwner.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/COutgoingQueue.h"
#include "engine/queue/KeptOutcomes.h"
#include "engine/queue/QueueLayout.h"
#include "engine/queue/ServerIdentity.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"

namespace {

constexpr const char* kFunction = "ClaimOwner";

// "<server identity>.<8 random hex digits>": unique to this run (and to each new name of it),
// and this server's across its restarts.
std::string NewName() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string name = ServerIdentity::OwnerPrefix(ServerIdentity::ForProcess());
  uint32_t bits = device();
  for (int i = 0; i < 8; ++i, bits >>= 4) name += kHex[bits & 15];
  return name;
}

// Runs one statement on the dispensor's connection, once; the rows affected. A refusal throws
// CDatabase_com_error (the tick is skipped and the next one runs on a new connection).
int64_t Exec(CDBConnectionDispensor& dispensor, const std::string& sql,
             const platform::db::Params& params,
             std::unique_ptr<platform::db::Recordset>* rows = nullptr) {
  platform::db::Connection& connection = *dispensor.GetConnection();
  int64_t affected = 0;
  const HRESULT hr = connection.Execute(sql, params, &affected, rows);
  if (FAILED(hr)) {
    const platform::db::Error& error = connection.LastError();
    throw CDatabase_com_error(platform::com::ComError(hr, error.description), error.outcomeUnknown);
  }
  return affected;
}

std::string OwnerOf(const std::string& claimedBy) {
  return claimedBy.substr(0, claimedBy.find('/'));
}

}  // namespace

std::shared_ptr<ClaimOwner> ClaimOwner::For(const std::string& dsn, const std::string& user,
                                            const std::string& password, int32_t livenessSeconds) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<ClaimOwner>> owners;
  const std::string key =
      dsn + '\n' + user + '\n' + password + '\n' + std::to_string(livenessSeconds);
  std::lock_guard<std::mutex> hold(mutex);
  std::shared_ptr<ClaimOwner> owner = owners[key].lock();
  if (!owner) {
    owner = std::make_shared<ClaimOwner>(dsn, user, password, livenessSeconds);
    owners[key] = owner;
  }
  return owner;
}

ClaimOwner::ClaimOwner(const std::string& dsn, const std::string& user, const std::string& password,
                       int32_t livenessSeconds)
    : m_dsn(dsn),
      m_user(user),
      m_kept(KeptOutcomes::ForProcess()),
      m_liveness(std::max(livenessSeconds, 1)),
      m_tick(std::clamp<int64_t>(int64_t{livenessSeconds} * 100, 200, 5000)),
      m_name(NewName()) {
  m_dispensor.SetConnectionParameters(dsn, user, password);
  m_thread = std::thread([this] { Run(); });
}

ClaimOwner::~ClaimOwner() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  // A clean end: the claims left (outcomes never written) become ownerless and come back
  // after the liveness period.
  if (m_registered) {
    try {
      Exec(m_dispensor, "DELETE FROM SMSQueueOwners WHERE Owner=?", {Name()});
    } catch (...) {
    }
  }
}

std::string ClaimOwner::Name() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_name;
}

void ClaimOwner::Run() {
  std::unique_lock<std::mutex> hold(m_mutex);
  while (!m_stop) {
    hold.unlock();
    Pass();
    hold.lock();
    m_wake.wait_for(hold, m_tick, [this] { return m_stop; });
  }
}

void ClaimOwner::Pass() {
  try {
    if (!m_layoutKnown) {
      m_recorded = EnsureClaimLayout(m_dispensor);
      m_layoutKnown = true;
    }
    if (!m_recorded) {
      WriteEarlierOutcomes();
      return;  // nothing to keep: the claims carry no owner
    }
    Beat();
    // Before the others are judged: this server never takes back, as a gone server's, a row
    // whose outcome it holds from its last run. A failure skips the judging (below).
    WriteEarlierOutcomes();
    Sweep();
  } catch (...) {
    // The database was away (or refused): what was seen of the others no longer counts.
    m_owners.clear();
    m_orphans.clear();
    m_layoutKnown = false;
    m_dispensor.CloseConnection();
  }
}

void ClaimOwner::WriteEarlierOutcomes() {
  if (!m_kept || !m_kept->HasEarlierRun(m_dsn, m_user)) return;
  COutgoingQueue queue(&m_dispensor);
  queue.RecordClaims(m_recorded);
  // A stop ends the writing: the records left stay for the next start.
  m_kept->WriteEarlierRun(m_dsn, m_user, queue, kFunction, [this] {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_stop;
  });
}

void ClaimOwner::Beat() {
  const std::string name = Name();
  if (Exec(m_dispensor, "UPDATE SMSQueueOwners SET Beat=Beat+1 WHERE Owner=?", {name}) == 1) {
    return;
  }
  std::string next = name;
  if (m_registered) {
    // The other servers took this one as gone and released its claims: outcomes of those
    // claims must not settle the rows claimed again, so the claims from now on carry a new name.
    next = NewName();
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                           "The other servers on the queue database took this server (" + name +
                               ") as gone and put its claimed jobs back; its handsets go on as " +
                               next);
  }
  Exec(m_dispensor, "INSERT INTO SMSQueueOwners (Owner, Beat) VALUES (?, ?)", {next, 1});
  std::lock_guard<std::mutex> hold(m_mutex);
  m_name = next;
  m_registered = true;
}

void ClaimOwner::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  const std::string self = Name();
  // The claimed rows first: a row claimed after this read is looked at in the next tick.
  std::unique_ptr<platform::db::Recordset> rows;
  Exec(m_dispensor,
       "SELECT SMSOutgoing.Id AS Id, SMSOutgoingClaims.ClaimedBy AS ClaimedBy FROM SMSOutgoing "
       "LEFT JOIN SMSOutgoingClaims ON SMSOutgoingClaims.Id=SMSOutgoing.Id WHERE "
       "SMSOutgoing.Status=?",
       {jsProcessing}, &rows);
  std::vector<std::pair<int32_t, std::string>> claims;
  int32_t unrecorded = 0;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    const platform::db::Value* by = rows->Field("ClaimedBy");
    const std::string claimedBy = by ? by->ToText().value_or("") : std::string();
    const auto id = static_cast<int32_t>(rows->Field("Id")->ToInteger().value_or(0));
    // Claimed without a record (a server that records none, or other software): whether its
    // claimer lives cannot be known here, so the row is left alone.
    if (claimedBy.empty()) {
      ++unrecorded;
    } else {
      claims.emplace_back(id, claimedBy);
    }
  }
  ReportUnrecordedClaims(unrecorded);
  ForgetRecordsOfDeletedRows();
  Exec(m_dispensor, "SELECT Owner, Beat FROM SMSQueueOwners", {}, &rows);
  std::set<std::string> live{self};
  std::set<std::string> gone;
  std::map<std::string, Seen> seen;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    const std::string owner = rows->Field("Owner")->ToText().value_or("");
    const auto beat = static_cast<int32_t>(rows->Field("Beat")->ToInteger().value_or(0));
    if (owner == self) continue;
    auto known = m_owners.find(owner);
    if (known == m_owners.end() || known->second.beat != beat) {
      seen[owner] = {beat, now};
      live.insert(owner);
    } else if (now - known->second.since < m_liveness) {
      seen[owner] = known->second;
      live.insert(owner);
    } else if (Exec(m_dispensor, "DELETE FROM SMSQueueOwners WHERE Owner=? AND Beat=?",
                    {owner, beat}) == 1) {
      gone.insert(owner);
    }
  }
  m_owners = std::move(seen);
  std::map<std::pair<int32_t, std::string>, Seen> orphans;
  for (const auto& claim : claims) {
    const std::string owner = OwnerOf(claim.second);
    if (live.count(owner)) continue;
    if (gone.count(owner)) {
      Release(claim.first, claim.second, "by a server that stopped beating (" + owner + ")");
      continue;
    }
    auto known = m_orphans.find(claim);
    if (known == m_orphans.end()) {
      orphans[claim] = {0, now};
    } else if (now - known->second.since < m_liveness) {
      orphans[claim] = known->second;
    } else {
      Release(claim.first, claim.second,
              "by a server that is no longer registered (" + owner + ")");
    }
  }
  m_orphans = std::move(orphans);
}

void ClaimOwner::Release(int32_t id, const std::string& claimedBy, const std::string& why) {
  const int64_t released =
      Exec(m_dispensor,
           "UPDATE SMSOutgoing SET Status=?, RetryCount=COALESCE(RetryCount,0)+1 WHERE Id=? AND "
           "Status=? AND EXISTS (SELECT 1 FROM SMSOutgoingClaims WHERE "
           "SMSOutgoingClaims.Id=SMSOutgoing.Id AND SMSOutgoingClaims.ClaimedBy=?)",
           {jsPending, id, jsProcessing, claimedBy});
  if (released != 1) return;  // settled or released meanwhile
  // Pending rows carry no record (a server that claims without records may take the row next).
  Exec(m_dispensor, "DELETE FROM SMSOutgoingClaims WHERE Id=? AND ClaimedBy=?", {id, claimedBy});
  WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kFunction,
                         "Job " + std::to_string(id) + " of SMSOutgoing was claimed " + why +
                             "; it is pending again with its retry count raised by one");
}

void ClaimOwner::ForgetRecordsOfDeletedRows() {
  // Read without locks, then deleted one by one under the claim read: a DELETE joined to
  // SMSOutgoing would lock the rows it reads there (MariaDB) and hold up claims and outcomes,
  // and a record made meanwhile for a new row of a reused Id names another claim and stays.
  std::unique_ptr<platform::db::Recordset> rows;
  Exec(m_dispensor,
       "SELECT SMSOutgoingClaims.Id AS Id, SMSOutgoingClaims.ClaimedBy AS ClaimedBy FROM "
       "SMSOutgoingClaims LEFT JOIN SMSOutgoing ON SMSOutgoing.Id=SMSOutgoingClaims.Id WHERE "
       "SMSOutgoing.Id IS NULL",
       {}, &rows);
  std::vector<std::pair<int32_t, std::string>> stale;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    stale.emplace_back(static_cast<int32_t>(rows->Field("Id")->ToInteger().value_or(0)),
                       rows->Field("ClaimedBy")->ToText().value_or(""));
  }
  for (const auto& [id, claimedBy] : stale) {
    Exec(m_dispensor, "DELETE FROM SMSOutgoingClaims WHERE Id=? AND ClaimedBy=?", {id, claimedBy});
  }
}

void ClaimOwner::ReportUnrecordedClaims(int32_t count) {
  if (count == 0 || m_unrecordedReported) return;
  m_unrecordedReported = true;
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      std::to_string(count) +
          " jobs of SMSOutgoing are in processing (Status 1) without a record of the server that "
          "claimed them: a server that records no claims (an earlier version, or one without the "
          "table SMSOutgoingClaims) or other software holds them. They are never put back "
          "automatically; should their claimer have ended, an administrator puts them back with "
          "\"" +
          kPutBackClaimedStatement + "\" while no server of this queue database runs.");
}
