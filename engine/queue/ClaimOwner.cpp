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

// The rows of SMSOutgoing in `status`, oldest first, with their claim records (empty where a
// row has none).
std::vector<std::pair<int32_t, std::string>> ReadClaims(CDBConnectionDispensor& dispensor,
                                                        int32_t status) {
  std::unique_ptr<platform::db::Recordset> rows;
  Exec(dispensor,
       "SELECT SMSOutgoing.Id AS Id, SMSOutgoingClaims.ClaimedBy AS ClaimedBy FROM SMSOutgoing "
       "LEFT JOIN SMSOutgoingClaims ON SMSOutgoingClaims.Id=SMSOutgoing.Id WHERE "
       "SMSOutgoing.Status=? ORDER BY SMSOutgoing.Id",
       {status}, &rows);
  std::vector<std::pair<int32_t, std::string>> claims;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    const platform::db::Value* by = rows->Field("ClaimedBy");
    claims.emplace_back(static_cast<int32_t>(rows->Field("Id")->ToInteger().value_or(0)),
                        by ? by->ToText().value_or("") : std::string());
  }
  return claims;
}

// "1, 2, 3" for the first ten Ids, then " and <n> more".
std::string Named(const std::vector<int32_t>& ids) {
  constexpr size_t kNamed = 10;
  std::string named;
  for (size_t i = 0; i < ids.size() && i < kNamed; ++i) {
    named += (i ? ", " : "") + std::to_string(ids[i]);
  }
  if (ids.size() > kNamed) named += " and " + std::to_string(ids.size() - kNamed) + " more";
  return named;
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
      m_startedAt(std::chrono::steady_clock::now()),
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

COutgoingQueue::ReportOwners ClaimOwner::Reports() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The identity of the name the claims carry now, taken with it.
  return {m_name.substr(0, m_name.find('.') + 1), m_formerNames};
}

bool ClaimOwner::AwaitIdentity(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_identityWake.wait_for(
      hold, wait, [this] { return m_identityKnown || m_stop || FAILED(m_failure.Error()); });
  if (m_identityKnown) return true;
  if (FAILED(m_failure.Error())) throw CDatabase_com_error(m_failure);
  return false;
}

void ClaimOwner::IdentityKnown() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_identityKnown = true;
  }
  m_identityWake.notify_all();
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
      IdentityKnown();  // claims carry no owner, so no identity
      WriteEarlierOutcomes();
      return;  // nothing to keep: the claims carry no owner
    }
    Beat();
    // Before the others are judged: this server never takes back, as a gone server's, a row
    // whose outcome it holds from its last run. A failure skips the judging (below).
    WriteEarlierOutcomes();
    Sweep();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failure = platform::com::ComError(S_OK);
  } catch (...) {
    // The database was away (or refused): what was seen of the others no longer counts.
    m_owners.clear();
    m_orphans.clear();
    m_sameIdentity.clear();
    m_layoutKnown = false;
    m_dispensor.CloseConnection();
    std::string why = "The queue database cannot be reached";
    HRESULT hr = E_FAIL;
    try {
      throw;
    } catch (const platform::com::ComError& e) {
      hr = FAILED(e.Error()) ? e.Error() : E_FAIL;
      why = e.Description();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      if (!m_identityKnown) m_failure = platform::com::ComError(hr, why);
    }
    m_identityWake.notify_all();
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
  std::vector<std::pair<int32_t, std::string>> claims;
  int32_t unrecorded = 0;
  for (auto& [id, claimedBy] : ReadClaims(m_dispensor, jsProcessing)) {
    // Claimed without a record (a server that records none, or other software): whether its
    // claimer lives cannot be known here, so the row is left alone.
    if (claimedBy.empty()) {
      ++unrecorded;
    } else {
      claims.emplace_back(id, std::move(claimedBy));
    }
  }
  ReportUnrecordedClaims(unrecorded);
  std::unique_ptr<platform::db::Recordset> rows;
  ForgetRecordsOfDeletedRows();
  Exec(m_dispensor, "SELECT Owner, Beat FROM SMSQueueOwners", {}, &rows);
  std::set<std::string> live{self};
  std::set<std::string> gone;
  std::map<std::string, Seen> seen;
  std::map<std::string, int32_t> read;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    const std::string owner = rows->Field("Owner")->ToText().value_or("");
    const auto beat = static_cast<int32_t>(rows->Field("Beat")->ToInteger().value_or(0));
    if (owner == self) continue;
    read[owner] = beat;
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
  CheckIdentity(read, now);
  if (!m_madeReported && now - m_startedAt >= m_liveness && ServerIdentity::MadeAtStart()) {
    ReportIdentityMade(live);
  }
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

void ClaimOwner::CheckIdentity(const std::map<std::string, int32_t>& owners,
                               std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_identityKnown) return;
  }
  const std::string prefix = ServerIdentity::OwnerPrefix(ServerIdentity::ForProcess());
  bool watching = false;
  for (const auto& [owner, beat] : owners) {
    if (!owner.starts_with(prefix)) continue;
    const auto [first, added] = m_sameIdentity.try_emplace(owner, Seen{beat, now});
    // Its Beat moved: another running server has this identity.
    if (!added && first->second.beat != beat) return TakeNewIdentity(owner, owners);
    watching = watching || now - first->second.since < m_liveness;
  }
  // None, or only rows that stood still for the period: this server's earlier runs.
  if (!watching) IdentityKnown();
}

std::vector<std::string> ClaimOwner::EarlierRuns(const std::string& identity,
                                                 const std::map<std::string, int32_t>& owners,
                                                 std::vector<int32_t>& jobs) {
  // Bounds the look-up's text; a server that ran this often under one identity with every run's
  // jobs waiting has lost reports long before.
  constexpr size_t kKeptNames = 64;
  const std::string prefix = ServerIdentity::OwnerPrefix(identity);
  const std::vector<std::pair<int32_t, std::string>> waiting =
      ReadClaims(m_dispensor, jsSentNotConfirmed);
  std::vector<std::string> names;
  for (auto row = waiting.rbegin(); row != waiting.rend(); ++row) {
    const std::string owner = OwnerOf(row->second);
    if (!owner.starts_with(prefix) || owners.count(owner) != 0) continue;
    const bool known = std::find(names.begin(), names.end(), owner) != names.end();
    if (!known && names.size() == kKeptNames) continue;
    if (!known) names.push_back(owner);
    jobs.push_back(row->first);
  }
  std::sort(jobs.begin(), jobs.end());
  return names;
}

void ClaimOwner::TakeNewIdentity(const std::string& other,
                                 const std::map<std::string, int32_t>& owners) {
  const std::string old = Name();
  const std::string oldIdentity = old.substr(0, old.find('.'));
  // The jobs that wait for reports under the old identity of runs no server is registered as:
  // this server's before this start (or those of the server whose state was copied, whose
  // reports never reach this server's devices). Its reports go on settling them, as they do the
  // jobs of this run's old name (none: no claim before the identity was known).
  std::vector<int32_t> jobs;
  std::vector<std::string> earlier = EarlierRuns(oldIdentity, owners, jobs);
  std::string why;
  const std::string identity = ServerIdentity::Renew(why);
  const std::string next = NewName();
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_name = next;
    m_formerNames.push_back(old);
    for (std::string& name : earlier) {
      if (std::find(m_formerNames.begin(), m_formerNames.end(), name) == m_formerNames.end()) {
        m_formerNames.push_back(std::move(name));
      }
    }
  }
  m_registered = false;  // the next tick registers the new name
  m_sameIdentity.clear();
  const std::string path = ServerIdentity::Path();
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      "Another running server on the queue database has this server's identity " + oldIdentity +
          (path.empty() ? std::string() : " (kept in " + path + ")") + ": it runs as " + other +
          ", while this server was registered as " + old +
          ". The state folder was copied to another machine (a cloned machine) or is shared by "
          "two servers. This server takes the new identity " +
          identity + (why.empty() ? ", kept in " + path : " for this run only (" + why + ")") +
          ", and runs as " + next + ": its delivery reports settle the jobs it sends from now on" +
          (jobs.empty()
               ? std::string()
               : ", and, as the other server's do, the " + std::to_string(jobs.size()) + " jobs (" +
                     Named(jobs) + ") that wait for a report under " + oldIdentity +
                     " from runs that no server runs as now (each is settled by the "
                     "report that reaches the device that sent it)") +
          ". The jobs the other server sends are left to it. Give every server a state folder of "
          "its own; on a cloned machine, delete the identity's file before the server's first "
          "start.");
  // The old name's row, so that no one waits for it to stand still; when it cannot be deleted
  // now, it is taken as gone after the liveness period (it holds no claim).
  Exec(m_dispensor, "DELETE FROM SMSQueueOwners WHERE Owner=?", {old});
}

void ClaimOwner::ReportIdentityMade(const std::set<std::string>& live) {
  std::set<std::string> running;
  for (const std::string& owner : live) running.insert(owner.substr(0, owner.find('.')));
  const std::vector<std::pair<int32_t, std::string>> waiting =
      ReadClaims(m_dispensor, jsSentNotConfirmed);
  m_madeReported = true;
  std::vector<int32_t> jobs;
  std::set<std::string> identities;
  for (const auto& [id, claimedBy] : waiting) {
    const std::string owner = OwnerOf(claimedBy);
    const size_t dot = owner.find('.');
    // No record (no one's), or an earlier version's claim (no identity), which every server's
    // reports match.
    if (dot == std::string::npos || running.count(owner.substr(0, dot))) continue;
    identities.insert(owner.substr(0, dot));
    jobs.push_back(id);
  }
  const std::string path = ServerIdentity::Path();
  std::string text = "This server made its identity on queue databases, " +
                     ServerIdentity::ForProcess() + ", at this start: " + path + " held none. ";
  if (jobs.empty()) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                           text +
                               "No job of SMSOutgoing waits for a delivery report under the "
                               "identity of a server that is not running.");
    return;
  }
  std::string owners;
  for (const std::string& identity : identities) owners += (owners.empty() ? "" : ", ") + identity;
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      text + std::to_string(jobs.size()) +
          " jobs of SMSOutgoing wait for a delivery report under the identities of servers that "
          "are not running (" +
          owners + "): jobs " + Named(jobs) +
          ". Should the file have been deleted or lost, this server sent them under its earlier "
          "identity: their reports no longer find them (they are deleted as matching only other "
          "servers' messages), and the jobs stay waiting for a report (Status 9).");
}
