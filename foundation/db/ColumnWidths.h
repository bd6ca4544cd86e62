#pragma once
// Texts fitted to the columns that store them: a value longer than its column holds is cut, at
// a character boundary, to the width the database reports for the column (ODBC's column size of
// a query's result: n characters for a varchar(n) on PostgreSQL, MariaDB and SQLite alike), so
// that it is stored rather than refused. SQLite would store a longer value all the same; it is
// held to the width its table declares too, so that the three databases keep the same text and
// whoever reads the row reads a bounded value. A column whose width the database does not report
// (0) keeps its values whole.
// Thread rules: those of the executer it asks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CDatabaseQueryExecuter;

class ColumnWidths {
 public:
  ColumnWidths(std::string table, std::vector<std::string> columns);

  // The value cut to the width of its column (one of those given). The widths are asked once,
  // when first needed, by a query of the columns that returns no row; its failure leaves as
  // CDatabase_com_error, and the next call asks again.
  std::string Fit(CDatabaseQueryExecuter& executer, std::string_view column, std::string value);

 private:
  std::string m_table;
  std::vector<std::string> m_columns;
  std::optional<std::vector<size_t>> m_widths;  // in the order of m_columns
};
