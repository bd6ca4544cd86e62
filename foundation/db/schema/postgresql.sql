-- The queue tables on PostgreSQL.
-- One CREATE TABLE or CREATE INDEX statement per block, each ending with ";" at the end of a line;
-- "--" lines are comments. Applying the file twice changes nothing.
-- SMSOutgoing, SMSIncoming, SMSNotifications, SMSContacts and SMSRouting are the applications'
-- tables: the servers never add, drop or change a column of them. The servers' own tables:
-- SMSQueueOwners, one row per running server, whose Beat the server raises every few seconds (a
-- server whose Beat stops is taken as gone); SMSOutgoingClaims, who claimed a row of SMSOutgoing
-- in processing (Status 1): the claiming server's owner name, "/", the handset and a count;
-- SMSQueueIds, per queue table the highest Id that a server or the client library reserved for
-- its new rows, so that no Id they insert names another row of the table afterwards.

CREATE TABLE IF NOT EXISTS SMSOutgoing (
  Id int NOT NULL,
  Type int NOT NULL,
  PhoneNumber varchar(50) NULL,
  Data varchar(8000) NULL,
  Handset int NULL,
  Status int NOT NULL,
  RetryCount int NULL,
  MessageRef int NULL,
  SourceType int NULL,
  SourceId varchar(250) NULL,
  SourceName varchar(250) NULL,
  CONSTRAINT PK_SMSQueue PRIMARY KEY (Id)
);

CREATE TABLE IF NOT EXISTS SMSIncoming (
  Id int NOT NULL,
  Type int NOT NULL,
  PhoneNumber varchar(50) NULL,
  Data varchar(8000) NULL,
  Handset int NULL,
  TmStamp varchar(20) NULL,
  DestType int NULL,
  DestId varchar(250) NULL,
  DestName varchar(250) NULL,
  CONSTRAINT PK_SMSIncoming PRIMARY KEY (Id)
);

CREATE TABLE IF NOT EXISTS SMSNotifications (
  Id int NOT NULL,
  OriginalId int NULL,
  Type int NULL,
  PhoneNumber varchar(50) NULL,
  MsgType int NULL,
  Data varchar(8000) NULL,
  Handset int NULL,
  ErrorCode int NULL,
  TmStamp varchar(20) NULL,
  JobStatus int NULL,
  SourceType int NULL,
  SourceId varchar(250) NULL,
  SourceName varchar(250) NULL,
  CONSTRAINT PK_SMSNotifications PRIMARY KEY (Id)
);

CREATE TABLE IF NOT EXISTS SMSQueueOwners (
  Owner varchar(40) NOT NULL,
  Beat int NOT NULL,
  CONSTRAINT PK_SMSQueueOwners PRIMARY KEY (Owner)
);

CREATE TABLE IF NOT EXISTS SMSOutgoingClaims (
  Id int NOT NULL,
  ClaimedBy varchar(40) NOT NULL,
  CONSTRAINT PK_SMSOutgoingClaims PRIMARY KEY (Id)
);

CREATE TABLE IF NOT EXISTS SMSQueueIds (
  TableName varchar(40) NOT NULL,
  LastId int NOT NULL,
  CONSTRAINT PK_SMSQueueIds PRIMARY KEY (TableName)
);

-- The servers' own indexes on SMSOutgoing (no column of it changes): the pending and the sent
-- rows by Id, so that a claim finds the oldest pending rows and an outcome the older sent rows
-- without reading the others, whether or not the table's statistics were ever gathered.
CREATE INDEX IF NOT EXISTS SMSOutgoingPending ON SMSOutgoing (Id) WHERE Status=0;

CREATE INDEX IF NOT EXISTS SMSOutgoingSent ON SMSOutgoing (Id) WHERE Status=2;

-- The rows waiting for a delivery report (Status 9) by handset and message reference, so that a
-- report finds its row in the index alone.
CREATE INDEX IF NOT EXISTS SMSOutgoingMessageRef ON SMSOutgoing (Handset, MessageRef, Id)
  WHERE Status=9;

-- The e-mail gateway's contacts: who the gateway sent an SMS to a number for.
CREATE TABLE IF NOT EXISTS SMSContacts (
  PhoneNumber varchar(50) NOT NULL,
  Type int,
  Id varchar(250),
  Name varchar(250),
  LastUsed varchar(20),
  CONSTRAINT PK_SMSContacts PRIMARY KEY (PhoneNumber)
);

CREATE TABLE IF NOT EXISTS SMSRouting (
  PhoneNumber varchar(50) NOT NULL,
  Handset int NOT NULL,
  SourceType int NULL,
  SourceId varchar(250) NULL,
  SourceName varchar(250) NULL,
  LastUsed varchar(20) NULL,
  CONSTRAINT PK_SMSRouting PRIMARY KEY (PhoneNumber, Handset)
);
