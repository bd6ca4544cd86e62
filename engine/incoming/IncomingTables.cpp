/*
 * Gives a handset worker its three queues over one shared connection and readies each data source
 * on first use. UseDataSource comes first, and a change of source there discards what was learnt
 * about the old one. Matching a report also needs the owner that IdentityKnown makes, so that call
 * belongs before FindSentJob or SettleReport.
 */
#include "engine/incoming/IncomingTables.h"

#include "engine/queue/QueueLayout.h"
#include "engine/queue/ServerIdentity.h"

IncomingTables::IncomingTables()
    : m_incoming(&m_dispensor), m_notifications(&m_dispensor), m_outgoing(&m_dispensor) {
  // The same few inserts, look-ups and outcomes all day: the database keeps their plans.
  m_dispensor.KeepStatementsPrepared(true);
}

IncomingTables::~IncomingTables() = default;

void IncomingTables::UseDataSource(const std::string& dsn, const std::string& user,
                                   const std::string& password, int32_t livenessSeconds) {
  m_dispensor.UseConnectionParameters(dsn, user, password);
  // A new password alone keeps both layout flags, because the tables are still those of the same
  // source.
  if (dsn != m_dsn || user != m_user) {
    m_dsn = dsn;
    m_user = user;
    m_layoutKnown = false;
    m_idsKnown = false;
    m_owner.reset();
  }
  // The owner was made with the old password and liveness, so it is dropped here and IdentityKnown
  // makes another.
  if (password != m_password || livenessSeconds != m_livenessSeconds) m_owner.reset();
  m_password = password;
  m_livenessSeconds = livenessSeconds;
}

bool IncomingTables::IdentityKnown() {
  EnsureLayout();
  if (!m_outgoing.ClaimsRecorded()) return true;
  if (!m_owner) m_owner = ClaimOwner::For(m_dsn, m_user, m_password, m_livenessSeconds);
  return m_owner->AwaitIdentity(std::chrono::milliseconds(0));
}

void IncomingTables::EnsureIds() {
  if (m_idsKnown) return;
  EnsureIdLayout(m_dispensor);
  // Set only once the call has returned: if it throws, the flag stays false and the next use tries
  // again.
  m_idsKnown = true;
}

CIncomingQueue& IncomingTables::Incoming() {
  EnsureIds();
  return m_incoming;
}

CNotificationQueue& IncomingTables::Notifications() {
  EnsureIds();
  return m_notifications;
}

void IncomingTables::EnsureLayout() {
  if (m_layoutKnown) return;
  m_outgoing.RecordClaims(EnsureClaimLayout(m_dispensor));
  m_layoutKnown = true;
  m_idsKnown = true;  // made with the claims' tables
}

COutgoingQueue::ReportOwners IncomingTables::SettlingOwners() const {
  // Where claims are recorded, m_owner is also empty from the time UseDataSource drops it until
  // IdentityKnown runs again.
  if (m_owner) return m_owner->Reports();
  return ServerIdentity::OwnerPrefix(ServerIdentity::ForProcess());  // claims carry no owner
}

int32_t IncomingTables::FindSentJob(int32_t handset, int32_t messageReference,
                                    COutgoingQueue::Job& job) {
  EnsureLayout();
  return m_outgoing.FindJobByMessageRef(handset, messageReference, SettlingOwners(), &job);
}

bool IncomingTables::SettleReport(int32_t handset, int32_t messageReference, EnumJobStatus status,
                                  const COutgoingQueue::ReportNotification& notification,
                                  int32_t& id, bool& stored) {
  EnsureLayout();
  return m_outgoing.SettleReport(handset, messageReference, status, SettlingOwners(),
                                 m_notifications, notification, id, stored);
}
