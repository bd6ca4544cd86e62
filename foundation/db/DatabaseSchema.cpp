#include "foundation/db/DatabaseSchema.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/util/StringUtils.h"

std::string SchemaFileName(platform::db::Dialect dialect) {
  switch (dialect) {
    case platform::db::Dialect::SQLite:
      return "sqlite.sql";
    case platform::db::Dialect::PostgreSQL:
      return "postgresql.sql";
    case platform::db::Dialect::MySQL:
      return "mariadb.sql";
    default:
      return {};
  }
}

std::vector<std::string> SplitSchemaStatements(const std::string& text) {
  std::string code;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (TrimLeftChars(line, " \t\r").starts_with("--")) continue;
    code += line + "\n";
  }
  std::vector<std::string> statements;
  size_t start = 0;
  for (size_t semi = code.find(';'); semi != std::string::npos; semi = code.find(';', start)) {
    std::string statement = TrimString(code.substr(start, semi - start));
    if (!statement.empty()) statements.push_back(std::move(statement));
    start = semi + 1;
  }
  return statements;
}

std::vector<std::string> SchemaTableNames(const std::string& text) {
  static const std::regex kCreate(R"(CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?([A-Za-z_][A-Za-z0-9_]*))",
                                  std::regex::icase);
  std::vector<std::string> names;
  for (const std::string& statement : SplitSchemaStatements(text)) {
    std::smatch match;
    if (std::regex_search(statement, match, kCreate)) names.push_back(match[1]);
  }
  return names;
}

void ApplySchema(platform::db::Connection& connection, const std::string& schemaDir,
                 const std::string& tablePrefix) {
  const std::string file = SchemaFileName(connection.GetDialect());
  if (file.empty()) throw CGeneralException("No schema file for this database", E_FAIL);
  const std::string path = schemaDir + "/" + file;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw CGeneralException("Could not read schema file " + path, E_FAIL);
  std::string schema = text.str();
  if (!tablePrefix.empty()) {
    for (const std::string& table : SchemaTableNames(schema)) {
      schema = ReplaceAll(schema, table, tablePrefix + table);
    }
  }
  for (const std::string& statement : SplitSchemaStatements(schema)) {
    const HRESULT hr = connection.Execute(statement, {}, nullptr, nullptr);
    if (FAILED(hr)) {
      throw CDatabase_com_error(platform::com::ComError(hr, connection.LastError().description));
    }
  }
}
