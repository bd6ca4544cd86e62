#pragma once
// What the workers' claims need beyond the queue tables that applications create: the column
// SMSOutgoing.ClaimedBy and the table SMSQueueOwners (foundation/db/schema). Tables created with
// only the applications' columns are completed here: a missing column or table is added when the
// database allows it (ALTER TABLE / CREATE TABLE, with an event-log information naming it).
//
// Failures: when it cannot be added, a ComError (E_FAIL, not a database error) whose text names
// what is missing and the statement an administrator can run; a database that cannot be reached,
// or an SMSOutgoing that cannot be read at all, leaves as CDatabase_com_error.
// Thread rules: the dispensor's thread.

class CDBConnectionDispensor;

void EnsureClaimLayout(CDBConnectionDispensor& dispensor);
