#include "foundation/db/SQLDialect.h"

#include <stdexcept>

std::string SQLRight(platform::db::Dialect dialect, const std::string& expression, int count) {
  if (dialect == platform::db::Dialect::SQLite) {
    return "SUBSTR(" + expression + ",-" + std::to_string(count) + ")";
  }
  return "RIGHT(" + expression + "," + std::to_string(count) + ")";
}

std::string SQLEpochSeconds(platform::db::Dialect dialect) {
  switch (dialect) {
    case platform::db::Dialect::SQLite:
      return "CAST(strftime('%s','now') AS INTEGER)";
    case platform::db::Dialect::PostgreSQL:
      return "CAST(FLOOR(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT)";
    case platform::db::Dialect::MySQL:
      return "UNIX_TIMESTAMP()";
    case platform::db::Dialect::Unknown:
      break;
  }
  throw std::invalid_argument(std::string("no clock expression for the database ") +
                              platform::db::DialectName(dialect));
}
