#include "foundation/db/ColumnWidths.h"

#include <algorithm>

#include "foundation/db/CDatabaseQueryExecuter.h"
#include "platform/text/Utf8.h"

ColumnWidths::ColumnWidths(std::string table, std::vector<std::string> columns)
    : m_table(std::move(table)), m_columns(std::move(columns)) {}

std::string ColumnWidths::Fit(CDatabaseQueryExecuter& executer, std::string_view column,
                              std::string value) {
  const auto at = std::find(m_columns.begin(), m_columns.end(), column);
  if (at == m_columns.end()) return value;
  if (!m_widths) {
    std::string list;
    for (const std::string& name : m_columns) list += (list.empty() ? "" : ", ") + name;
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "SELECT " + list + " FROM " + m_table + " WHERE 1 = 0", {},
                        affected, CDatabaseQueryExecuter::kQuery, -1, 10);
    std::vector<size_t> widths;
    for (const std::string& name : m_columns) widths.push_back(rows ? rows->FieldWidth(name) : 0);
    m_widths = std::move(widths);
  }
  const size_t width = (*m_widths)[static_cast<size_t>(at - m_columns.begin())];
  if (width == 0 || value.size() <= width) return value;
  value.resize(platform::text::FirstCharacters(value, width).size());
  return value;
}
