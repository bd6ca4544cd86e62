-- The queue tables on PostgreSQL.
-- One CREATE TABLE statement per block, each ending with ";" at the end of a line; "--" lines
-- are comments. Applying the file twice changes nothing.

CREATE TABLE IF NOT EXISTS SMSRouting (
  PhoneNumber varchar(50) NOT NULL,
  Handset int NOT NULL,
  SourceType int NULL,
  SourceId varchar(250) NULL,
  SourceName varchar(250) NULL,
  LastUsed varchar(20) NULL,
  CONSTRAINT PK_SMSRouting PRIMARY KEY (PhoneNumber, Handset)
);
