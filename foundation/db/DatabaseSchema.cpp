#include "foundation/db/DatabaseSchema.h"

#include <regex>
#include <stdexcept>

#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/util/StringUtils.h"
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
    executer.ExecuteSQL(ignored, statement, {}, affected, CDatabaseQueryExecuter::kNoRecords, -1, 1,
                        CDatabaseQueryExecuter::RepeatRule::Repeatable());
  }
}

namespace {

// The names that the statements of a schema text create as `kind` ("table" or "index"). One
// regex, made once: two made at once by two threads would fill the locale's caches at once.
std::vector<std::string> CreatedNames(std::string_view text, const std::string& kind) {
  static const std::regex kCreate(
      R"(CREATE\s+(TABLE|INDEX)\s+(?:IF\s+NOT\s+EXISTS\s+)?([A-Za-z_][A-Za-z0-9_]*))",
      std::regex::icase);
  std::vector<std::string> names;
  for (const std::string& statement : SchemaStatements(text)) {
    std::smatch match;
    std::string created;
    if (std::regex_search(statement, match, kCreate) &&
        ToLowerInPlace(created = match[1]) == kind) {
      names.push_back(match[2]);
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> SchemaTableNames(std::string_view text) {
  return CreatedNames(text, "table");
}

std::vector<std::string> SchemaIndexNames(std::string_view text) {
  return CreatedNames(text, "index");
}

void ApplySchema(platform::db::Connection& connection, const std::string& table,
                 const std::string& tablePrefix) {
  for (const std::string& statement : SchemaStatements(SchemaText(connection.GetDialect()))) {
    const std::vector<std::string> created = SchemaTableNames(statement);
    if (created.empty() || created.front() != table) continue;
    const HRESULT hr =
        connection.Execute(ReplaceAll(statement, table, tablePrefix + table), {}, nullptr, nullptr);
    if (FAILED(hr)) {
      throw CDatabase_com_error(platform::com::ComError(hr, connection.LastError().description));
    }
    return;
  }
  throw std::invalid_argument("no table definition for " + table);
}
