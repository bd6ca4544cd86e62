#pragma once
// The servers' own tables beside the applications' queue tables: SMSQueueOwners (one row per
// running server, its heartbeat), SMSOutgoingClaims (which server claimed a row of SMSOutgoing)
// and SMSQueueIds (the Ids reserved for new rows), and the servers' own indexes on SMSOutgoing that the dialect's schema file has
// (PostgreSQL: the pending and the sent rows by Id; every dialect: the rows by message
// reference, for delivery reports), as the schema files define them (foundation/db/schema). No
// column of the applications' tables is ever added or changed.
//
// A missing table or index is created where the database allows it (an event-log information
// names it). Where it does not (no right to create tables), or on a database whose kind has no
// schema file, queued sending goes on with claims that record no owner: the event log says so
// once per process, with what it costs (the rows a crashed server had claimed wait in
// processing for an administrator) and the statements to run. A missing index is said once the
// same way (claims and outcomes then read every pending or sent row until statistics are
// gathered, delivery reports the whole table); the claims are recorded all the same.
//
// Failures: a database that cannot be reached, or an SMSOutgoing that cannot be read at all,
// leaves as CDatabase_com_error and closes the dispensor's connection, so that the next call
// opens a new one (a session the database ended is never used again). Thread rules: the
// dispensor's thread.

#include <string>

class CDBConnectionDispensor;

// True when the claims can be recorded (both tables are there), false when they cannot. Also
// makes SMSQueueIds (EnsureIdLayout).
bool EnsureClaimLayout(CDBConnectionDispensor& dispensor);
// SMSQueueIds, where the servers and the client library reserve the Ids of new rows
// (IdReservation), made where it is missing and the database allows it; where it does not, the
// event log says so once (new rows then get MAX(Id)+1). Needs no other table, for a server that
// only receives.
void EnsureIdLayout(CDBConnectionDispensor& dispensor);

// What an administrator runs to put back the jobs left claimed by servers that ended, once no
// server of the queue database runs.
inline const std::string kPutBackClaimedStatement =
    "UPDATE SMSOutgoing SET Status=0 WHERE Status=1";
