#pragma once
// A handset worker's tables for received messages and notifications: its own connection to the
// configured data source, with SMSIncoming, SMSNotifications and, for matching delivery
// reports and reading the jobs notifications are about, SMSOutgoing. The connection is kept
// from call to call (a notification's insert too), with its statements kept prepared
// (CDBConnectionDispensor::KeepStatementsPrepared).
//
// Failures leave as CDatabase_com_error. Thread rules: the worker thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "engine/queue/ClaimOwner.h"
#include "foundation/db/CDBConnectionDispensor.h"

class IncomingTables {
 public:
  IncomingTables();
  ~IncomingTables();
  IncomingTables(const IncomingTables&) = delete;
  IncomingTables& operator=(const IncomingTables&) = delete;

  // The data source to use; a change closes the open connection. livenessSeconds: that of the
  // server's ClaimOwner on it.
  void UseDataSource(const std::string& dsn, const std::string& user, const std::string& password,
                     int32_t livenessSeconds);

  // Whether delivery reports may be matched: the server's identity on the data source is known
  // to be its own (ClaimOwner::AwaitIdentity, not waited for), or claims carry no owner there.
  // A database failure leaves as CDatabase_com_error.
  bool IdentityKnown();

  // The tables, with the servers' SMSQueueIds made on first use of the data source where it is
  // missing (EnsureIdLayout; a database failure leaves from here).
  CIncomingQueue& Incoming();
  CNotificationQueue& Notifications();
  COutgoingQueue& Outgoing() { return m_outgoing; }

  // The newest job waiting for a delivery report that this server sent from `handset` with this
  // reference (COutgoingQueue::FindJobByMessageRef under the owners that ClaimOwner::Reports
  // names, after IdentityKnown), or -1. Where the database has the servers' claim records is
  // learnt once per data source.
  // `job` gets the found row's values.
  int32_t FindSentJob(int32_t handset, int32_t messageReference, COutgoingQueue::Job& job);
  // The report's look-up, outcome and notification in one statement under the same owners
  // (COutgoingQueue::SettleReport): false where that is not built (not PostgreSQL).
  bool SettleReport(int32_t handset, int32_t messageReference, EnumJobStatus status,
                    const COutgoingQueue::ReportNotification& notification, int32_t& id,
                    bool& stored);

 private:
  void EnsureLayout();
  void EnsureIds();
  // Whose jobs this server's reports settle (ClaimOwner::Reports).
  COutgoingQueue::ReportOwners SettlingOwners() const;

  CDBConnectionDispensor m_dispensor;
  CIncomingQueue m_incoming;
  CNotificationQueue m_notifications;
  COutgoingQueue m_outgoing;
  std::string m_dsn, m_user, m_password;
  int32_t m_livenessSeconds = 0;
  std::shared_ptr<ClaimOwner> m_owner;  // made when first asked
  bool m_layoutKnown = false;
  bool m_idsKnown = false;
};
