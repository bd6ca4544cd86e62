#pragma once
// The message log as a database table: one row per message, one column per field, named like
// the field, every value bound as text (the database converts the numeric ones; an empty
// value is stored as one blank). The connection is its own, opened on the first row.
//
// Column names are written in one of two forms: "[Name]" (the form it starts in) or bare. When
// a row fails, the writer switches to the other form, reports the switch as an information
// event and tries the row once more; it keeps the new form for later rows. After a row that
// failed in both forms the switch is made without the event until a row is written.
//
// The table and field names come from the configuration and go into the statement's text, so
// only plain identifiers (ASCII letters, digits, underscore) are accepted; any other name
// fails the row with E_INVALIDARG naming it, before anything is sent to the database.
//
// Failures leave as COM errors (CDatabase_com_error from the database).

#include <string>
#include <vector>

#include "engine/logging/CTabularLogWriter.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/CDatabaseQueryExecuter.h"

class CTabularLogWriter_Database : public CTabularLogWriter {
 public:
  CTabularLogWriter_Database();
  ~CTabularLogWriter_Database() override;

  void SetConnection(const std::string& dsn, const std::string& username,
                     const std::string& password, const std::string& tableName);
  void AddToLog(const std::vector<std::string>& row) override;

  // True once the writer uses bare column names.
  bool UsesBareColumnNames() const { return m_bareNames; }

 private:
  void CheckNames() const;
  void InsertRow(const std::vector<std::string>& row);

  CDBConnectionDispensor m_dispensor;
  CDatabaseQueryExecuter m_executer;
  std::string m_tableName;
  bool m_bareNames = false;
  bool m_failedInBothForms = false;  // the last row failed in both forms
};
