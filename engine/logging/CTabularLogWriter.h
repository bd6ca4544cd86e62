#pragma once
// A writer of message-log rows: each row is a list of texts in the order of the writer's
// field list. The text-file and the database writer derive from it.
//
// Thread rules: one caller at a time (CSMSMessageLogger serialises them).

#include <string>
#include <vector>

class CTabularLogWriter {
 public:
  CTabularLogWriter() = default;
  virtual ~CTabularLogWriter();
  CTabularLogWriter(const CTabularLogWriter&) = delete;
  CTabularLogWriter& operator=(const CTabularLogWriter&) = delete;

  void SetFields(const std::vector<std::string>& fields) { m_fields = fields; }
  const std::vector<std::string>& GetFields() const { return m_fields; }

  // Writes one row (a text per field, in field order). Failures leave as COM errors.
  virtual void AddToLog(const std::vector<std::string>& row) = 0;

 protected:
  std::vector<std::string> m_fields;
};
