#pragma once
// The rows a statement returned, read forward as an ADO record set is: a current row, EOF
// after the last one, fields by name compared case-insensitively (PostgreSQL folds the
// unquoted alias MaxId to maxid; callers keep asking for MaxId).
// Unlike ADO's server cursor the rows are all fetched when the statement runs, so a record set
// stays readable after its connection was closed or reopened. One thread at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Value.h"

namespace platform::db {

class Recordset {
 public:
  // `widths`: each column's width as the driver describes it (ODBC's column size: characters
  // for a text column); none given, or 0, when it is not known.
  Recordset(std::vector<std::string> names, std::vector<std::vector<Value>> rows,
            std::vector<size_t> widths = {});

  // True when there is no current row (an empty result, or moved past the last row).
  bool IsEOF() const { return m_current >= m_rows.size(); }
  void MoveNext() {
    if (!IsEOF()) ++m_current;
  }
  size_t RecordCount() const { return m_rows.size(); }

  const std::vector<std::string>& FieldNames() const { return m_names; }
  // The current row's field of that name (ASCII case-insensitive; the first of equal names),
  // or nullptr when the result has no such field or there is no current row.
  const Value* Field(std::string_view name) const;
  // Whether the result has a field of that name.
  bool HasField(std::string_view name) const;
  // The width of the field of that name as the driver describes the column (the characters a
  // varchar(n) column holds: n); 0 when there is no such field or the driver gives none.
  size_t FieldWidth(std::string_view name) const;

 private:
  std::ptrdiff_t IndexOf(std::string_view name) const;

  std::vector<std::string> m_names;
  std::vector<std::vector<Value>> m_rows;
  std::vector<size_t> m_widths;
  size_t m_current = 0;
};

}  // namespace platform::db
