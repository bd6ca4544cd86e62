#include "foundation/db/DatabaseSchema.h"

#include <stdexcept>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "schema/DatabaseSchemaFiles.h"

std::string_view SchemaText(platform::db::Dialect dialect) {
  switch (dialect) {
    case platform::db::Dialect::SQLite:
      return kSchemaSQLite;
    case platform::db::Dialect::PostgreSQL:
      return kSchemaPostgreSQL;
    case platform::db::Dialect::MySQL:
      return kSchemaMariaDB;
    case platform::db::Dialect::Unknown:
      break;
  }
  throw std::invalid_argument(std::string("no table definitions for the database ") +
                              platform::db::DialectName(dialect));
}

std::vector<std::string> SchemaStatements(std::string_view text) {
  std::vector<std::string> statements;
  std::string current;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.substr(first, 2) == "--") continue;
    const bool last = line.back() == ';';
    if (last) line.remove_suffix(1);
    if (!current.empty()) current += '\n';
    current += line;
    if (last) {
      statements.push_back(std::move(current));
      current.clear();
    }
  }
  if (current.find_first_not_of(" \t\n") != std::string::npos) statements.push_back(current);
  return statements;
}

void ApplySchema(CDBConnectionDispensor& dispensor) {
  const platform::db::Dialect dialect = dispensor.GetConnection()->GetDialect();
  CDatabaseQueryExecuter executer(&dispensor);
  for (const std::string& statement : SchemaStatements(SchemaText(dialect))) {
    RecordsetPtr ignored;
    int32_t affected = 0;
    executer.ExecuteSQL(ignored, statement, {}, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                        1, CDatabaseQueryExecuter::RepeatRule::Repeatable());
  }
}
