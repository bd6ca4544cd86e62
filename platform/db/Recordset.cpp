/*
 * Finds the fields of an already fetched result by name. HasField, FieldWidth and Field share
 * IndexOf, whose column position then indexes the widths or the current row. Names and widths stay
 * readable past the last row; only Field needs a current one.
 */
#include "platform/db/Recordset.h"

namespace platform::db {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds A to Z by hand, so the locale plays no part and letters beyond ASCII must match byte
    // for byte.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Recordset::Recordset(std::vector<std::string> names, std::vector<std::vector<Value>> rows,
                     std::vector<size_t> widths)
    : m_names(std::move(names)), m_rows(std::move(rows)), m_widths(std::move(widths)) {}

std::ptrdiff_t Recordset::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (EqualsIgnoringCase(m_names[i], name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool Recordset::HasField(std::string_view name) const { return IndexOf(name) >= 0; }

size_t Recordset::FieldWidth(std::string_view name) const {
  const std::ptrdiff_t index = IndexOf(name);
  // The widths may be fewer than the names, as when the constructor was given none.
  return index >= 0 && static_cast<size_t>(index) < m_widths.size()
             ? m_widths[static_cast<size_t>(index)]
             : 0;
}

const Value* Recordset::Field(std::string_view name) const {
  const std::ptrdiff_t index = IndexOf(name);
  if (index < 0 || IsEOF()) return nullptr;
  const auto& row = m_rows[m_current];
  // The pointer goes into m_rows, so it stays valid across MoveNext.
  return static_cast<size_t>(index) < row.size() ? &row[static_cast<size_t>(index)] : nullptr;
}

}  // namespace platform::db
