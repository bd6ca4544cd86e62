-- The shared tables of the queue database, PostgreSQL form. Each table is created only when
-- it is missing, so the file may be applied again.

-- The e-mail gateway's contacts: who the gateway sent an SMS to a number for.
CREATE TABLE IF NOT EXISTS SMSContacts (
  PhoneNumber varchar(50) NOT NULL,
  Type int,
  Id varchar(250),
  Name varchar(250),
  LastUsed varchar(20),
  CONSTRAINT PK_SMSContacts PRIMARY KEY (PhoneNumber)
);
